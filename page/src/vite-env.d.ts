/// <reference types="vite/client" />

declare module 'virtual:taloxen-theme.css';
