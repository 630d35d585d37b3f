import { Activity, AppWindow, House, Shield, Wallet } from 'lucide-preact';

import { navigate } from '../router';

export const TABS = [
  { path: '/home', title: 'Home', Icon: House },
  { path: '/activity', title: 'Activity', Icon: Activity },
  { path: '/accounts', title: 'Accounts', Icon: Wallet },
  { path: '/apps', title: 'Apps', Icon: AppWindow },
  { path: '/security', title: 'Security', Icon: Shield },
] as const;

/** The five floating bottom tabs. */
export function TabBar({ active }: { active: string }) {
  return (
    <nav class="tl-tab-bar" aria-label="Tabs">
      {TABS.map(({ path, title, Icon }) => {
        const on = path === active;
        return (
          <button
            type="button"
            class={`tl-tab${on ? ' tl-tab-active' : ''}`}
            aria-current={on ? 'page' : undefined}
            data-tab={title}
            onClick={() => !on && navigate(`/(tabs)${path}`, { replace: true })}
          >
            <span class="tl-tab-icon">
              <Icon size={20} aria-hidden="true" />
            </span>
            <span class="tl-tab-label">{title}</span>
          </button>
        );
      })}
    </nav>
  );
}
