// React's JSX functions as local bindings of the page (see vite.config.ts):
// the bundle then calls them directly instead of through React's module.
import * as runtime from 'react/jsx-runtime';

export const jsx = runtime.jsx;
export const jsxs = runtime.jsxs;
export const Fragment = runtime.Fragment;
