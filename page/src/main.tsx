import { render } from 'preact';

import './theme/fonts.css';
import 'virtual:taloxen-theme.css';
import './ui/app.css';
import { App } from './ui/App';

const root = document.getElementById('app');
if (root) render(<App pathname={window.location.pathname} />, root);
