/** The sync engine of the web client (main window only; work windows hand their changes to it). */
export * from './canonical';
export * from './constants';
export * from './cycle';
export * from './eligibility';
export * from './envelope';
export * from './operations';
export * from './outbox';
export * from './profile';
export * from './resolve';
export * from './scheduler';
export * from './summary';
export * from './transport';
export * from './workspace';
export * from './workspaceRules';
export * from './resultLine';
