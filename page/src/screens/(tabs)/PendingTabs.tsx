import { PlaceholderScreen } from '../PlaceholderScreen';

// Tabs whose screens come later: an honest panel, no data.
export const AppsTab = () => <PlaceholderScreen title="Apps" withTabBar />;
