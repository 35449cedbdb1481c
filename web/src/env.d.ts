/// <reference types="vite/client" />
declare const __QV_EDITION__: 'store' | 'headquarters';
