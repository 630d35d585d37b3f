import type { ComponentChildren } from 'preact';

import { useDebugMode } from '../bridge/hooks';

/** Shows its content only in debug mode. */
export function DebugOnly({ children }: { children: ComponentChildren }) {
  return useDebugMode() ? <>{children}</> : null;
}
