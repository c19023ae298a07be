// Start of the settings front end: languages, stores, the console bridge, then the first
// render into #root.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/app.css';
import { initLanguage } from './i18n';
import { installConsoleBridge } from './state/console';
import { installThemeSaveFlush } from './theme';
import { Root } from './Root';
import App from './App';

initLanguage();
installConsoleBridge();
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
