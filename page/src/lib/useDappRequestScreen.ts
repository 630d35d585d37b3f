// What every screen that settles one dapp request shares: it reads the
// request's view from the core, reads it again when the request is settled
// elsewhere (a time-out, the relay dropping), and leaving it in any way while
// the request is open rejects it (the core ignores a settled request).
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

import { listen } from '../bridge/client';
import { dapp } from '../bridge/dapp';

export function useDappRequestScreen<T extends { open: boolean }>(requestId: string, read: (id: string) => Promise<T>) {
  const [view, setView] = useState<T>();
  const settledHere = useRef(false);
  const readRef = useRef(read);
  readRef.current = read;

  const load = useCallback(() => {
    readRef
      .current(requestId)
      .then(setView)
      .catch(() => setView({ open: false } as T));
  }, [requestId]);

  useEffect(() => {
    load();
    const unlisten = listen<{ id: string }>('dapp-request-settled', (event) => {
      if (event?.id === requestId && !settledHere.current) load();
    });
    return () => {
      unlisten();
      if (requestId) void dapp.reject(requestId).catch(() => {});
    };
  }, [requestId, load]);

  return { view, load, settledHere };
}
