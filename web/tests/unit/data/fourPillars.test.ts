import KoreanLunarCalendar from 'korean-lunar-calendar';
import { describe, expect, it } from 'vitest';
import { cachedTermYears, natalPillars, termsOfYear } from '../../../src/data/customers/fourPillars';
import { analyse, dayPillarByCount, majorLuck } from '../../../src/data/customers/fourPillarsLuck';
import { readAnalysis } from '../../../src/data/customers/fourPillarsReading';

const NOW = new Date('2026-12-14T03:00:00Z');
const solar = (birthDate: string, time = '') =>
  natalPillars({ birthDate, calendar: 'solar', leapMonth: false, time }, NOW);
const texts = (n: ReturnType<typeof solar>) =>
  [n.pillars.year, n.pillars.month, n.pillars.day, n.pillars.hour].map(
    (p) => p.text ?? (p.alternatives ?? []).join('|'),
  );

/** The package's own sexagenary year and day of a solar date (its year turns at the lunar new year). */
function packageGapja(date: string) {
  const [y, m, d] = date.split('-').map(Number);
  const calendar = new KoreanLunarCalendar();
  expect(calendar.setSolarDate(y, m, d)).toBe(true);
  const gapja = calendar.getKoreanGapja();
  return { year: gapja.year.replace('년', ''), day: gapja.day.replace('일', '') };
}

describe('natal pillars across solar-term and year boundaries', () => {
  // 입춘 2024 fell at 17:27 KST on 4 February; 입춘 1984 at 23:19 KST on 4 February; 소한 2023 at
  // 00:05 KST on 6 January. Rows on both sides of each, across the turn of a year and the ends
  // of the range.
  it.each([
    ['2024-02-04', '17:00', ['계묘', '을축', '무술', '신유'], false],
    ['2024-02-04', '18:00', ['갑진', '병인', '무술', '신유'], false],
    ['2024-02-04', '', ['계묘|갑진', '을축|병인', '무술', ''], false],
    ['1984-02-04', '12:00', ['계해', '을축', '무진', '무오'], false],
    ['1984-02-05', '12:00', ['갑자', '병인', '기사', '경오'], true],
    ['2023-01-05', '12:00', ['임인', '임자', '계해', '무오'], false],
    ['2023-01-06', '12:00', ['임인', '계축', '갑자', '경오'], false],
    ['1999-12-31', '23:59', ['기묘', '병자', '정사', '경자'], false],
    ['2000-01-01', '00:00', ['기묘', '병자', '무오', '임자'], false],
    ['2000-01-07', '23:30', ['기묘', '정축', '갑자', '갑자'], false],
    ['1920-01-01', '06:00', ['기미', '병자', '무오', '을묘'], false],
    ['1988-08-15', '09:10', ['무진', '경신', '임인', '을사'], true],
  ])('%s %s', (date, time, expected, yearMatchesPackage) => {
    const natal = solar(date, time);
    expect(texts(natal)).toEqual(expected);
    const own = packageGapja(date);
    expect(natal.pillars.day.text).toBe(own.day);
    // Away from the weeks between 입춘 and the lunar new year the package's year is the same.
    if (yearMatchesPackage) expect(natal.pillars.year.text).toBe(own.year);
  });

  it('the day pillar matches the package across a spread of dates, and the fixed count of the chosen date', () => {
    for (let t = Date.UTC(1920, 0, 1); t <= Date.UTC(2050, 11, 31); t += 97 * 86_400_000) {
      const date = new Date(t).toISOString().slice(0, 10);
      const own = packageGapja(date);
      const counted = dayPillarByCount(date);
      const natal = natalPillars(
        { birthDate: date, calendar: 'solar', leapMonth: false, time: '12:00' },
        new Date('2060-01-01'),
      );
      expect(natal.pillars.day.text, date).toBe(own.day);
      expect(`${'갑을병정무기경신임계'[counted.stem]}${'자축인묘진사오미신유술해'[counted.branch]}`, date).toBe(
        own.day,
      );
    }
  });

  it('an hour-23 birth keeps the day stem with the 자 branch and says so', () => {
    const natal = solar('2000-01-07', '23:30');
    expect(natal.pillars.hour.branch).toBe(0);
    expect(natal.warnings).toContain(
      '23시에는 당일 일간으로 자시를 계산합니다. 일주가 바뀌는 기준은 자정(00:00)입니다.',
    );
  });

  it('ten gods, shinsal and elements are read from the day stem and year branch', () => {
    const natal = solar('2024-02-04', '18:00');
    expect(natal.pillars.year).toMatchObject({
      stemTenGod: '편관',
      branchTenGod: '비견',
      shinsal: '화개살',
      hanja: '甲辰',
    });
    expect(natal.pillars.day.stemTenGod).toBe('일간 (나)');
    expect(natal.elements).toEqual([
      { label: '목', count: 2 },
      { label: '화', count: 1 },
      { label: '토', count: 3 },
      { label: '금', count: 2 },
      { label: '수', count: 0 },
    ]);
    expect([natal.countedCharacters, natal.dayElement]).toEqual([8, '토']);
  });

  it.each([
    [
      { birthDate: '2024-2-4', calendar: 'solar', leapMonth: false, time: '' },
      '생년월일을 연도 4자리와 월·일로 입력해주세요.',
    ],
    [
      { birthDate: '20240204', calendar: '', leapMonth: false, time: '' },
      '생일이 양력인지 음력인지 확인해 선택해주세요.',
    ],
    [
      { birthDate: '19190101', calendar: 'solar', leapMonth: false, time: '' },
      '현재 계산 범위는 1920년부터 2050년까지입니다.',
    ],
    [
      { birthDate: '20240204', calendar: 'solar', leapMonth: true, time: '' },
      '윤달은 음력 생일에서만 선택할 수 있습니다.',
    ],
    [{ birthDate: '20240204', calendar: 'lunar', leapMonth: 'no', time: '' }, '음력 윤달 여부를 확인해주세요.'],
    [
      { birthDate: '2017-03-01', calendar: 'lunar', leapMonth: true, time: '' },
      '음력 날짜와 윤달 여부를 확인해주세요. 해당 윤달이 없는 해일 수 있습니다.',
    ],
    [
      { birthDate: '2023-02-29', calendar: 'solar', leapMonth: false, time: '' },
      '실제로 존재하는 생년월일인지 확인해주세요.',
    ],
    [
      { birthDate: '2030-01-01', calendar: 'solar', leapMonth: false, time: '' },
      '미래 생일은 계산할 수 없습니다. 입력 날짜를 확인해주세요.',
    ],
    [
      { birthDate: '2020-01-01', calendar: 'solar', leapMonth: false, time: '24:00' },
      '출생시간은 00:00–23:59로 입력하거나, 모르면 비워 두세요.',
    ],
  ])('%j is refused', (input, message) => {
    expect(() => natalPillars(input, NOW)).toThrow(expect.objectContaining({ message }));
  });

  it('a lunar birth with its leap month converts through the package', () => {
    const natal = natalPillars({ birthDate: '2017-05-01', calendar: 'lunar', leapMonth: true, time: '' }, NOW);
    expect([natal.solarDate, natal.lunarLeap]).toEqual(['2017-06-24', true]);
  });

  it('remembers the terms of at most four years', () => {
    for (const year of [2001, 2002, 2003, 2004, 2005]) termsOfYear(year);
    expect(cachedTermYears()).toEqual([2002, 2003, 2004, 2005]);
  });
});

describe('major luck and the chosen date', () => {
  it.each([
    ['male', '2024-02-04', '18:00', '순행'],
    ['female', '2024-02-04', '18:00', '역행'],
    ['female', '2023-01-06', '12:00', '역행'],
  ])('%s born %s %s runs %s', (basis, date, time, direction) => {
    const natal = solar(date, time);
    const luck = majorLuck(natal, basis, Date.UTC(2100, 0, 1));
    expect(luck.direction).toBe(direction);
    const first = luck.periods!.find((p) => p.index === 1)!;
    const month = natal.pillars.month;
    const step = direction === '순행' ? 1 : -1;
    expect([first.pillar!.stem, first.pillar!.branch]).toEqual([
      (month.stem! + step + 10) % 10,
      (month.branch! + step + 12) % 12,
    ]);
  });

  it.each([
    ['no basis', '2024-02-04', '18:00', '', 'DIRECTION_BASIS_REQUIRED'],
    ['no time', '2024-02-04', '', 'male', 'BIRTH_TIME_REQUIRED'],
    ['within 3 minutes of 입춘', '2024-02-04', '17:27', 'male', 'BIRTH_NEAR_SOLAR_TERM'],
  ])('%s: %s', (_name, date, time, basis, reason) => {
    expect(majorLuck(solar(date, time), basis, Date.UTC(2100, 0, 1)).reason).toBe(reason);
  });

  it('a birth within 3 minutes of 입춘 shows both year and month pillars', () => {
    const natal = solar('2024-02-04', '17:27');
    expect(texts(natal).slice(0, 2)).toEqual(['계묘|갑진', '을축|병인']);
  });

  it('the chosen date 2000-01-07 has the day pillar 갑자 and a term day is undecided', () => {
    const natal = solar('1990-05-05', '10:00');
    expect(analyse(natal, 'male', '2000-01-07').period.day.text).toBe('갑자');
    const onIpchun = analyse(natal, 'male', '2024-02-04');
    expect(onIpchun.period.year.alternatives).toEqual(['계묘', '갑진']);
    expect(onIpchun.period.month.reason).toBe('PERIOD_SOLAR_TERM_DAY');
    expect(onIpchun.warnings).toContain(
      '선택 날짜의 절입 경계는 가능한 간지를 함께 표시하며 미확정 후보의 관계를 단정하지 않습니다.',
    );
    expect(() => analyse(natal, 'male', '1990-05-04')).toThrow(
      expect.objectContaining({ message: '조회 날짜는 출생일부터 만 80세 생일까지 선택해주세요.' }),
    );
  });
});

describe('the reading', () => {
  it('follows the fixed structure: overview, natal sections by topic hits, period sections and limitations', () => {
    const analysis = analyse(solar('2024-02-04', '18:00'), 'male', '2026-12-14');
    const reading = readAnalysis(analysis);
    expect([reading.version, reading.source, reading.overview.title]).toEqual([
      'qv-saju-reading-1',
      'local_rules',
      '원국과 기간을 연결한 종합 해설',
    ]);
    expect(reading.overview.paragraphs[0]).toMatch(/^무술 일주를 중심으로 '.+'와 '.+' 등의 주제를 함께 읽습니다\.$/);
    expect(reading.natalSections.slice(0, 2).map((s) => s.title)).toEqual([
      '일간과 주변 구성',
      '오행 분포에서 눈에 띄는 점',
    ]);
    // 년주 갑진: 천간 편관, 지지 본기 비견 seen from the day stem 무.
    const responsibility = reading.natalSections.find((s) => s.id === 'natal-responsibility')!;
    expect(responsibility.evidence).toContain('년주 갑진 의 천간 편관');
    expect(reading.natalSections.at(-1)!.title).toBe('글자 사이의 연결과 변화');
    expect(reading.periodSections[0].title).toBe('선택한 날짜를 큰 흐름 안에서 보기');
    expect(reading.periodSections.map((s) => s.title)).toEqual(
      expect.arrayContaining(['해의 배경', '절기에 따라 바뀌는 달의 배경', '하루의 주제']),
    );
    expect(reading.limitations.slice(-2)).toEqual([
      '전통 상징 해석이며 성격 검사, 건강 진단, 실제 미래 사건의 예측 확률이 아닙니다.',
      '용신·격국·합화·형·파·해 등 여기서 계산하지 않은 항목을 분석한 것처럼 제시하지 않습니다.',
    ]);
    for (const section of [...reading.natalSections, ...reading.periodSections]) {
      for (const text of [
        section.evidence,
        section.interpretation,
        section.caution,
        section.action,
        section.question,
      ]) {
        expect(text, section.id).not.toMatch(/undefined|null|NaN/);
      }
    }
  });
});
