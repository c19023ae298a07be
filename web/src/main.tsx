// Start of the settings front end: languages, stores, the console bridge, the window's error
// reporting, then the first render into #root.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/app.css';
import { initLanguage } from './i18n';
import { installConsoleBridge } from './state/console';
import { installThemeSaveFlush } from './theme';
import { installErrorReporting } from './shell/errors';
import { Root } from './Root';
import App from './App';

initLanguage();
installConsoleBridge();
installErrorReporting();
installThemeSaveFlush();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <Root>
        <App />
      </Root>
    </StrictMode>,
  );
}
