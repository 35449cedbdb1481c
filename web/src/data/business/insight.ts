/**
 * The market insight center's records on this device (see the modules re-exported here).
 */
export {
  AUTHORIZATION_BOUNDARY,
  FORBIDDEN_MESSAGE,
  INSIGHT_STORES,
  type InsightActor,
  type InsightContext,
  type Classification,
} from './insightAccess';
export * from './insightImport';
export * from './insightDecisions';
export * from './insightRead';
