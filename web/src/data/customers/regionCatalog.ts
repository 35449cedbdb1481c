/**
 * The region catalogue over the shipped legal-dong snapshot: validated once on first use,
 * then shared by every picker. A snapshot that breaks any rule makes every region operation
 * fail with CUSTOMER_REGION_CATALOG_INVALID; stored selections are never touched by that.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { hasControl, isRealDate } from './common';
import { REGION_SNAPSHOT } from './regionSnapshot';

export const REGION_CODE_SYSTEM = 'kr-legal-dong';
export const REGION_SOURCE = 'https://www.code.go.kr/stdcode/regCodeL.do';

export const REGION_MESSAGES = Object.freeze({
  catalogInvalid: '지역 기준 자료를 확인해주세요.',
  selectionInvalid: '현재 목록에서 읍·면·동을 선택해주세요.',
});

export type RegionLevel = 'province' | 'district' | 'locality';
export type RegionState = 'active' | 'retired';
export type SelectionState = 'empty' | 'unrecognized' | 'retired' | 'older_snapshot' | 'current';

export interface RegionRow {
  code: string;
  fullName: string;
  state: RegionState;
  level: RegionLevel;
  name: string;
  provinceCode: string;
  districtCode: string;
}

export interface RegionSelection {
  codeSystem: typeof REGION_CODE_SYSTEM;
  code: string;
  fullName: string;
  catalogVersion: string;
  catalogRetrievedOn: string;
  recordedAt?: string;
}

export interface RegionCatalog {
  version: string;
  retrievedOn: string;
  codeSystem: typeof REGION_CODE_SYSTEM;
  selectableCount: number;
  provinces(): ReadonlyArray<{ code: string; name: string }>;
  districts(provinceCode: string): ReadonlyArray<{ code: string; provinceCode: string; name: string }>;
  localities(districtCode: string): ReadonlyArray<RegionRow>;
  lookup(code: string): RegionRow | null;
  select(code: string): RegionSelection;
  selectionState(selection: unknown): SelectionState;
}

const CODE = /^[1-9]\d{9}$/;
const DIGEST = /^[0-9a-f]{64}$/;
const VERSION = /^kr-legal-dong:[0-9a-f]{64}$/;
const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

const invalid = () => new ClientError('CUSTOMER_REGION_CATALOG_INVALID', REGION_MESSAGES.catalogInvalid);
const selectionInvalid = () => new ClientError('CUSTOMER_REGION_SELECTION_INVALID', REGION_MESSAGES.selectionInvalid);

/** The level a code's trailing zeros give; null for a village code or a malformed one. */
export function regionLevel(code: string): RegionLevel | null {
  if (!CODE.test(code)) return null;
  if (code.endsWith('00000000')) return 'province';
  if (code.endsWith('00000')) return 'district';
  if (code.endsWith('00')) return 'locality';
  return null;
}

function validDate(text: unknown): text is string {
  const match = typeof text === 'string' ? DATE.exec(text) : null;
  return match !== null && isRealDate(Number(match[1]), Number(match[2]), Number(match[3]));
}

function validFullName(name: unknown): name is string {
  if (typeof name !== 'string') return false;
  const length = [...name].length;
  if (length < 1 || length > 150 || name.trim() !== name || hasControl(name)) return false;
  return name.split(' ').every((word) => word !== '');
}

const firstWord = (name: string) => name.split(' ')[0];
const lastWord = (name: string) => name.split(' ').at(-1) ?? name;

/** Builds the catalogue from a snapshot, refusing any snapshot that breaks the list's rules. */
export function buildRegionCatalog(snapshot: unknown): RegionCatalog {
  if (!isRecord(snapshot)) throw invalid();
  const { version, retrievedOn, source, textSha256, rows, regions } = snapshot;
  if (!validDate(retrievedOn) || source !== REGION_SOURCE) throw invalid();
  if (typeof textSha256 !== 'string' || !DIGEST.test(textSha256)) throw invalid();
  if (typeof version !== 'string' || !VERSION.test(version) || version !== `${REGION_CODE_SYSTEM}:${textSha256}`) {
    throw invalid();
  }
  if (typeof rows !== 'number' || !Number.isInteger(rows) || rows < 0 || rows > 100_000) throw invalid();
  if (!Array.isArray(regions) || regions.length === 0 || regions.length > rows) throw invalid();

  const byCode = new Map<string, RegionRow>();
  for (const entry of regions) {
    if (!Array.isArray(entry) || entry.length !== 3) throw invalid();
    const [code, fullName, state] = entry as unknown[];
    if (typeof code !== 'string') throw invalid();
    const level = regionLevel(code);
    if (level === null || !validFullName(fullName) || (state !== 'active' && state !== 'retired')) throw invalid();
    if (byCode.has(code)) throw invalid();
    byCode.set(code, {
      code,
      fullName,
      state,
      level,
      name: lastWord(fullName),
      provinceCode: code.slice(0, 2),
      districtCode: code.slice(0, 5),
    });
  }

  const provinceNames = new Map<string, string>();
  const districtRows = new Map<string, RegionRow>();
  const localitiesOf = new Map<string, RegionRow[]>();
  let selectableCount = 0;
  for (const row of byCode.values()) {
    if (row.level !== 'locality') continue;
    const province = firstWord(row.fullName);
    const known = provinceNames.get(row.provinceCode);
    if (known !== undefined && known !== province) throw invalid();
    provinceNames.set(row.provinceCode, province);
    if (row.state !== 'active') continue;
    const district = byCode.get(`${row.districtCode}00000`);
    if (!district || district.state !== 'active' || district.level !== 'district') throw invalid();
    if (firstWord(district.fullName) !== province || !row.fullName.startsWith(`${district.fullName} `)) {
      throw invalid();
    }
    districtRows.set(district.code, district);
    const list = localitiesOf.get(district.code) ?? [];
    list.push(row);
    localitiesOf.set(district.code, list);
    selectableCount += 1;
  }

  const collator = new Intl.Collator('ko');
  const byName = <T extends { name: string; code: string }>(a: T, b: T) =>
    collator.compare(a.name, b.name) || (a.code < b.code ? -1 : a.code > b.code ? 1 : 0);

  const provinceList = new Map<string, { code: string; name: string }>();
  const districtLists = new Map<string, Array<{ code: string; provinceCode: string; name: string }>>();
  for (const district of districtRows.values()) {
    const provinceName = firstWord(district.fullName);
    provinceList.set(district.provinceCode, Object.freeze({ code: district.provinceCode, name: provinceName }));
    const rest = district.fullName.slice(provinceName.length).trim();
    const list = districtLists.get(district.provinceCode) ?? [];
    list.push(
      Object.freeze({
        code: district.districtCode,
        provinceCode: district.provinceCode,
        name: rest === '' ? provinceName : rest,
      }),
    );
    districtLists.set(district.provinceCode, list);
  }
  if (provinceList.size === 0) throw invalid();

  const provinces = Object.freeze([...provinceList.values()].sort(byName));
  const districts = new Map<string, ReadonlyArray<{ code: string; provinceCode: string; name: string }>>();
  for (const [code, list] of districtLists) districts.set(code, Object.freeze(list.sort(byName)));
  const localities = new Map<string, ReadonlyArray<RegionRow>>();
  for (const [code, list] of localitiesOf) {
    localities.set(code.slice(0, 5), Object.freeze(list.map((row) => Object.freeze(row)).sort(byName)));
  }
  for (const row of byCode.values()) Object.freeze(row);

  const catalogVersion = version;
  const catalogRetrievedOn = retrievedOn;
  const select = (code: string): RegionSelection => {
    const row = typeof code === 'string' ? byCode.get(code) : undefined;
    if (!row || row.level !== 'locality' || row.state !== 'active') throw selectionInvalid();
    return {
      codeSystem: REGION_CODE_SYSTEM,
      code: row.code,
      fullName: row.fullName,
      catalogVersion,
      catalogRetrievedOn,
    };
  };

  const selectionState = (selection: unknown): SelectionState => {
    if (selection === null || selection === undefined) return 'empty';
    if (!isRecord(selection) || selection.codeSystem !== REGION_CODE_SYSTEM) return 'unrecognized';
    const { code, fullName, catalogVersion: storedVersion, catalogRetrievedOn: storedDate } = selection;
    if (typeof code !== 'string' || regionLevel(code) !== 'locality') return 'unrecognized';
    if (!validFullName(fullName) || typeof storedVersion !== 'string' || !VERSION.test(storedVersion)) {
      return 'unrecognized';
    }
    if (!validDate(storedDate)) return 'unrecognized';
    const row = byCode.get(code);
    if (!row || row.level !== 'locality') return 'unrecognized';
    if (row.state === 'retired') return 'retired';
    if (row.fullName !== fullName || storedVersion !== catalogVersion || storedDate !== catalogRetrievedOn) {
      return 'older_snapshot';
    }
    return 'current';
  };

  return Object.freeze({
    version: catalogVersion,
    retrievedOn: catalogRetrievedOn,
    codeSystem: REGION_CODE_SYSTEM,
    selectableCount,
    provinces: () => provinces,
    districts: (provinceCode: string) => districts.get(provinceCode) ?? [],
    localities: (districtCode: string) => localities.get(districtCode) ?? [],
    lookup: (code: string) => (typeof code === 'string' ? (byCode.get(code) ?? null) : null),
    select,
    selectionState,
  });
}

let shipped: { catalog: RegionCatalog } | { error: unknown } | null = null;

/** The catalogue of the shipped snapshot, built on first use; a refused snapshot keeps failing. */
export function regionCatalog(): RegionCatalog {
  if (shipped === null) {
    try {
      shipped = { catalog: buildRegionCatalog(REGION_SNAPSHOT) };
    } catch (error) {
      shipped = { error };
    }
  }
  if ('error' in shipped) throw shipped.error;
  return shipped.catalog;
}
