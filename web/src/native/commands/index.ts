export * from './shell';
export * from './hub';
export * from './storage';
export * from './network';
export * from './devices';
