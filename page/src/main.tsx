import { render } from 'preact';

import './theme/fonts.css';
import 'virtual:taloxen-theme.css';
import './app.css';
import { Root } from './screens/Root';

const root = document.getElementById('app');
if (root) render(<Root />, root);
