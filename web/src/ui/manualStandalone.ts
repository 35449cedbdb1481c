/**
 * `/user-manual.js`: the manual's dialog for pages outside the staff application; its
 * styles come with `/user-manual.css`.
 */
export { bindUserManual } from './manualDialog';
