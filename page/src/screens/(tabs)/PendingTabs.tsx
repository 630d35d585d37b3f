import { Plus } from 'lucide-preact';

import { Button } from '../../components/Button';
import { navigate } from '../../router';
import { PlaceholderScreen } from '../PlaceholderScreen';

// Tabs whose screens come later: an honest panel, no data.
export const ActivityTab = () => <PlaceholderScreen title="Activity" withTabBar />;
export const AppsTab = () => <PlaceholderScreen title="Apps" withTabBar />;

/** Until the account list lands, the tab still offers "Add account", which works. */
export const AccountsTab = () => (
  <PlaceholderScreen title="Accounts" withTabBar>
    <Button
      id="accounts-add"
      label="Add account"
      variant="secondary"
      icon={<Plus size={18} />}
      onPress={() => navigate('/add-account')}
    />
  </PlaceholderScreen>
);
