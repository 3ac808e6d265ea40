import { createRoot } from 'react-dom/client';
import { App } from './App';
import './styles.css';

// No StrictMode: it would run the start-up effects twice (two init_vault
// calls, two auto-scans).
createRoot(document.getElementById('root')!).render(<App />);
