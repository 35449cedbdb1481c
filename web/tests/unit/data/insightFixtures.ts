/** A valid research package and its alerts, for the market insight tests. */
export const NOW = Date.parse('2026-12-14T03:00:00Z');
export type Pkg = Record<string, any>;

export function alert(n: number, over: Pkg = {}): Pkg {
  return {
    id: `alert-000${n}`,
    fingerprint: `fp-competitor-${n}`,
    category: 'new_competitor',
    title: `새 경쟁업체 ${n}`,
    summary: '역삼동에 새 관리실이 열렸습니다.',
    importance: 'high',
    changeBasis: 'previous_snapshot',
    factType: 'public_fact',
    confidence: 'high',
    evidenceLinks: [
      {
        label: '지도 등록정보',
        url: 'https://map.example.com/place/1',
        checkedAt: '2026-12-13T09:00:00+09:00',
        sourceType: 'map_listing',
      },
    ],
    checkedAt: '2026-12-13T09:00:00+09:00',
    area: { ring: 'home_town', label: '역삼동' },
    recommendedAction: '가격표를 비교해 보세요.',
    decisionState: 'unreviewed',
    relatedBusinessIds: [],
    ...over,
  };
}

export function pkg(over: Pkg = {}, alerts: Pkg[] = [alert(1)]): Pkg {
  return {
    contractId: 'qv.market-insight.v1',
    schemaVersion: '1.0.0',
    documentType: 'market_insight_import',
    origin: 'qv_market_research',
    visibility: 'director_owner',
    importMode: 'explicit_file_or_approved_local_folder',
    packageId: 'pkg-2026-12-14',
    runType: 'weekly_delta',
    status: {
      lastSuccessfulCheckAt: '2026-12-14T09:00:00+09:00',
      nextScheduledCheckAt: '2026-12-21T09:00:00+09:00',
      isOverdue: false,
      importantChangeCount: alerts.filter((a) => a.importance === 'high' || a.importance === 'critical').length,
      reportGeneratedAt: '2026-12-14T09:30:00+09:00',
      noImportantChanges: false,
      summary: '주간 점검 결과입니다.',
    },
    report: {
      id: 'report-2026-12-14',
      title: '12월 둘째 주 점검',
      periodStart: '2026-12-07',
      periodEnd: '2026-12-14',
      markdownPath: 'docs/research/home_town-market/2026-12-14.md',
      sourceIndexPath: 'docs/research/home_town-market/2026-12-14.json',
    },
    checkedScope: [{ ring: 'home_town', label: '우리 동네', checked: true, areas: ['역삼동'] }],
    alerts,
    dataBoundary: {
      containsCustomerData: false,
      containsSalesLedgerData: false,
      containsPrivateSourceData: false,
      externalTransmissionAllowed: false,
    },
    ...over,
  };
}
