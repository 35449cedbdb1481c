import '@fontsource/noto-sans-kr/400.css';
import '@fontsource/noto-sans-kr/500.css';
import '@fontsource/noto-sans-kr/600.css';
import '@fontsource/noto-sans-kr/700.css';
import './ui/styles.css';
import { mount } from './shell/mount';

const root = document.getElementById('root');
if (root) void mount(root);
