/**
 * The rule-based reading of a four-pillars analysis: fixed texts chosen by the
 * ten gods, the elements and the relations that were computed, in the order
 * evidence → traditional reading → caution → how to respond → question. It is
 * meant to prepare a conversation, never to judge character or health.
 */
import { pillarLabel, SHINSAL, type Pillar } from './fourPillars';
import type { Analysis } from './fourPillarsLuck';

export interface Section {
  id: string;
  title: string;
  evidence: string;
  interpretation: string;
  caution: string;
  action: string;
  question: string;
}

export interface Reading {
  version: 'qv-saju-reading-1';
  source: 'local_rules';
  overview: { title: string; paragraphs: string[] };
  natalSections: Section[];
  periodSections: Section[];
  limitations: string[];
}

export const ELEMENT_TEXTS: Record<string, { keyword: string; explanation: string; question: string }> = {
  목: {
    keyword: '성장·시작·방향',
    explanation: '전통 오행에서 목은 자라남과 새로운 방향을 상징합니다.',
    question: '요즘 새로 시작하고 싶은 관리나 생활 습관이 있으신가요?',
  },
  화: {
    keyword: '표현·교류·활력',
    explanation: '전통 오행에서 화는 드러냄과 사람 사이의 교류, 활력을 상징합니다.',
    question: '관리 받으실 때 대화를 나누는 편이 편하신가요, 조용한 편이 편하신가요?',
  },
  토: {
    keyword: '중심·조율·지속',
    explanation: '전통 오행에서 토는 중심을 잡고 여러 것을 조율하며 이어 가는 힘을 상징합니다.',
    question: '꾸준히 이어 가기 쉬운 방문 간격은 어느 정도인가요?',
  },
  금: {
    keyword: '구분·정리·기준',
    explanation: '전통 오행에서 금은 구분하고 정리하며 기준을 세우는 성질을 상징합니다.',
    question: '관리 과정에서 꼭 지켜 드려야 할 기준이 있으신가요?',
  },
  수: {
    keyword: '흐름·생각·유연함',
    explanation: '전통 오행에서 수는 흐름과 생각, 상황에 맞춰 바뀌는 유연함을 상징합니다.',
    question: '일정이나 관리 방식이 바뀔 때 미리 알려 드리면 좋을 점이 있을까요?',
  },
};

export const TEN_GOD_KEYWORDS: Record<string, string> = {
  비견: '자기 기준과 동료 관계',
  겁재: '경쟁과 나눔',
  식신: '꾸준한 표현과 만들어 냄',
  상관: '새로운 표현과 변화',
  편재: '활동과 폭넓은 관계',
  정재: '계획과 관리',
  편관: '도전과 긴장',
  정관: '질서와 책임',
  편인: '탐색과 독자적인 생각',
  정인: '배움과 돌봄',
};

export const SHINSAL_KEYWORDS: Record<string, string> = {
  겁살: '변화 속 주도권',
  재살: '제약과 조정',
  천살: '외부 여건',
  지살: '새로운 곳과 시작',
  년살: '표현과 관심',
  월살: '기다림과 준비',
  망신살: '드러남과 자기표현',
  장성살: '주도와 책임',
  반안살: '기반과 자리',
  역마살: '이동과 변화',
  육해살: '관계의 조율',
  화개살: '몰입과 정리',
};

interface Topic {
  id: string;
  gods: [string, string];
  title: string;
  meaning: string;
  caution: string;
  action: string;
  question: string;
}

export const TOPICS: Topic[] = [
  {
    id: 'self',
    gods: ['비견', '겁재'],
    title: '자기 기준과 역할 조율',
    meaning: '전통 해석에서 이 주제는 스스로 정한 기준과 주변 사람과의 역할 나눔을 다룹니다.',
    caution: '고객의 기준을 먼저 묻지 않고 관리 방식을 정해 드리지 않도록 합니다.',
    action: '관리 순서와 강도를 두세 가지로 제안하고 고객이 고르시게 합니다.',
    question: '관리 방식은 직접 정하시는 편이 편하신가요, 추천을 듣는 편이 편하신가요?',
  },
  {
    id: 'expression',
    gods: ['식신', '상관'],
    title: '표현과 구체적인 결과',
    meaning: '전통 해석에서 이 주제는 느낀 것을 표현하고 눈에 보이는 결과로 만드는 흐름을 다룹니다.',
    caution: '결과를 약속하는 말은 피하고, 실제로 확인한 변화만 말씀드립니다.',
    action: '관리 전후에 느낀 점을 짧게 여쭙고 기록에 남깁니다.',
    question: '지난 관리 뒤에 가장 먼저 느끼신 변화는 무엇이었나요?',
  },
  {
    id: 'resource',
    gods: ['편재', '정재'],
    title: '선택의 쓰임과 계획',
    meaning: '전통 해석에서 이 주제는 가진 것을 어떻게 나누어 쓰고 계획하는지를 다룹니다.',
    caution: '이용권이나 추가 관리를 권하는 근거로 쓰지 않습니다.',
    action: '다음 방문 일정과 관리 범위를 고객이 계획하기 쉽게 정리해 드립니다.',
    question: '다음 관리까지 어떤 일정으로 오시는 것이 편하신가요?',
  },
  {
    id: 'responsibility',
    gods: ['편관', '정관'],
    title: '진행 기준과 책임',
    meaning: '전통 해석에서 이 주제는 지켜야 할 질서와 맡은 책임, 그 사이의 긴장을 다룹니다.',
    caution: '바쁜 일정이나 부담을 단정하지 말고 고객의 말씀을 먼저 듣습니다.',
    action: '관리 시간과 순서를 미리 알려 드리고 정해진 시간을 지킵니다.',
    question: '관리 시간이 정확히 지켜지는 것이 중요하신가요?',
  },
  {
    id: 'learning',
    gods: ['편인', '정인'],
    title: '이해와 준비의 근거',
    meaning: '전통 해석에서 이 주제는 배우고 이해한 뒤에 움직이는 흐름과 돌봄을 다룹니다.',
    caution: '설명을 길게 늘어놓기보다 고객이 궁금해하시는 것부터 답합니다.',
    action: '관리 목적과 순서를 짧게 설명하고 질문할 틈을 드립니다.',
    question: '관리 전에 어떤 설명을 들으시면 마음이 편하신가요?',
  },
];

const quoted = (text: string) => `'${text}'`;

function hits(pillars: Array<[Pillar, string]>): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const [pillar, label] of pillars) {
    if (pillar.stem === null || pillar.text === null) continue;
    const add = (god: string | undefined, where: string) => {
      const topic = TOPICS.find((t) => god && t.gods.includes(god));
      if (!topic) return;
      const list = out.get(topic.id) ?? [];
      list.push(`${label} ${pillar.text} 의 ${where} ${god}`);
      out.set(topic.id, list);
    };
    add(pillar.stemTenGod, '천간');
    add(pillar.branchTenGod, '지지 본기');
  }
  return out;
}

function ranked(found: Map<string, string[]>): Topic[] {
  return TOPICS.filter((t) => found.has(t.id)).sort((a, b) => found.get(b.id)!.length - found.get(a.id)!.length);
}

function topicSection(topic: Topic, evidence: string[], prefix: string): Section {
  return {
    id: `${prefix}-${topic.id}`,
    title: topic.title,
    evidence: evidence.join(' · '),
    interpretation: `${topic.meaning} 확인한 글자에서 이 주제가 ${evidence.length}곳에 나타납니다. 이는 글자 관계의 반복이며 실제 성향의 강도 점수는 아닙니다.`,
    caution: topic.caution,
    action: topic.action,
    question: topic.question,
  };
}

function relationSection(id: string, relations: Analysis['natalRelations']): Section {
  const combos = relations.filter((r) => r.name !== '지지충');
  const clashes = relations.filter((r) => r.name === '지지충');
  const interpretation =
    relations.length === 0
      ? '계산한 글자 사이에 천간합·지지육합·지지충으로 정한 관계가 보이지 않습니다. 관계가 없다는 것이 좋고 나쁨을 뜻하지는 않습니다.'
      : clashes.length === 0
        ? '서로 묶이는 관계(합)가 보입니다. 전통 해석에서는 어울림과 연결의 상징으로 읽습니다.'
        : combos.length === 0
          ? '서로 부딪히는 관계(충)가 보입니다. 전통 해석에서는 움직임과 변화의 상징으로 읽으며 나쁜 일의 예고가 아닙니다.'
          : '묶이는 관계와 부딪히는 관계가 함께 보입니다. 전통 해석에서는 연결과 변화가 함께 있는 구성으로 읽습니다.';
  return {
    id,
    title: '글자 사이의 연결과 변화',
    evidence: relations.length ? relations.map((r) => r.text).join(' ') : '정한 관계 없음',
    interpretation,
    caution: '관계 이름만으로 사람 사이의 일이나 건강을 단정하지 않습니다.',
    action: '변화가 많은 시기인지 고객께 직접 여쭙고 일정 조정에 참고합니다.',
    question: '요즘 생활이나 일정에 바뀐 것이 있으신가요?',
  };
}

/** The reading of an analysis by the fixed rules. */
export function readAnalysis(analysis: Analysis): Reading {
  const natal = analysis.natal;
  const natalList: Array<[Pillar, string]> = (['year', 'month', 'day', 'hour'] as const).map((k) => [
    natal.pillars[k],
    pillarLabel(k),
  ]);
  const natalHits = hits(natalList);
  const natalTopics = ranked(natalHits);
  const day = natal.pillars.day;
  const month = natal.pillars.month;
  const element = ELEMENT_TEXTS[natal.dayElement];
  const max = Math.max(...natal.elements.map((e) => e.count));
  const frequent = natal.elements.filter((e) => e.count === max && max > 0).map((e) => e.label);
  const absent = natal.elements.filter((e) => e.count === 0).map((e) => e.label);

  const natalSections: Section[] = [
    {
      id: 'day-master',
      title: '일간과 주변 구성',
      evidence: `일주 ${day.text} · 월주 ${month.text ?? (month.alternatives ?? []).join('/')} · 일간 오행 ${natal.dayElement}`,
      interpretation: `${element.explanation} 일간 ${day.text?.[0]}의 오행은 ${natal.dayElement}(${element.keyword})입니다.`,
      caution: '일간 하나로 성격을 단정하지 않습니다.',
      action: '첫 대화는 고객이 편하게 말씀하시는 주제에서 시작합니다.',
      question: element.question,
    },
    {
      id: 'elements',
      title: '오행 분포에서 눈에 띄는 점',
      evidence: natal.elements.map((e) => `${e.label} ${e.count}`).join(' · '),
      interpretation: `확인한 ${natal.countedCharacters}글자 중 ${frequent.join('·') || '없음'}이 가장 많습니다.${
        absent.length ? ` ${absent.join('·')}은 겉으로 드러난 글자에 보이지 않습니다.` : ''
      }`,
      caution: '글자 수는 상징의 반복일 뿐 몸 상태나 부족함을 뜻하지 않습니다.',
      action: frequent.length
        ? `${ELEMENT_TEXTS[frequent[0]].keyword}에 관한 이야기로 대화를 열어 봅니다.`
        : '고객의 선호를 직접 여쭙습니다.',
      question: frequent.length
        ? ELEMENT_TEXTS[frequent[0]].question
        : '관리에서 가장 중요하게 여기시는 점은 무엇인가요?',
    },
    ...natalTopics.slice(0, 3).map((t) => topicSection(t, natalHits.get(t.id)!, 'natal')),
  ];
  if (natalTopics.length >= 2) {
    const [a, b] = natalTopics;
    natalSections.push({
      id: 'natal-pair',
      title: '두 주제를 함께 읽기',
      evidence: `${quoted(a.title)} ${natalHits.get(a.id)!.length}곳 · ${quoted(b.title)} ${natalHits.get(b.id)!.length}곳`,
      interpretation: `${a.meaning} 함께 ${b.meaning}`,
      caution: '두 주제가 함께 나타난다고 해서 어느 한쪽이 더 강하다고 단정하지 않습니다.',
      action: `${a.action} 이어서 ${b.action}`,
      question: a.question,
    });
  }
  natalSections.push(relationSection('natal-relations', analysis.natalRelations));

  const period = analysis.period;
  const periodList: Array<[Pillar, string, string]> = [
    [period.year, '세운', '해의 배경'],
    [period.month, '절기 월운', '절기에 따라 바뀌는 달의 배경'],
    [period.day, '일진', '하루의 주제'],
  ];
  const periodSections: Section[] = [
    {
      id: 'period-frame',
      title: '선택한 날짜를 큰 흐름 안에서 보기',
      evidence: `조회 날짜 ${period.date}${period.activeDaewoon?.pillar ? ` · ${period.activeDaewoon.label} ${period.activeDaewoon.pillar.text}` : ''}`,
      interpretation: period.activeDaewoon?.pillar
        ? `${period.activeDaewoon.label}의 배경 위에서 그해와 그달, 그날의 글자를 함께 봅니다.`
        : '대운을 정하지 않았거나 구간이 바뀌는 날이어서 그해와 그달, 그날의 글자만 봅니다.',
      caution: '선택한 날짜의 글자는 일정의 좋고 나쁨을 정하지 않습니다.',
      action: '그날 고객의 컨디션을 직접 여쭙고 관리 강도를 맞춥니다.',
      question: '오늘 몸 상태는 평소와 비교해 어떠신가요?',
    },
  ];
  for (const [pillar, label, title] of periodList) {
    if (pillar.text === null) {
      periodSections.push({
        id: `period-${pillar.key}`,
        title: `${label} · 경계 확인`,
        evidence: `${label} 후보 ${(pillar.alternatives ?? []).join(' / ')}`,
        interpretation: '선택한 하루에 절입이 바뀌거나 전후 3분 경계가 닿아 두 후보를 함께 표시합니다.',
        caution: '미확정 후보의 관계는 단정하지 않습니다.',
        action: '이 항목은 참고에서 제외하고 다른 항목을 중심으로 준비합니다.',
        question: '최근 바뀐 일정이나 환경이 있으신가요?',
      });
      continue;
    }
    const god = pillar.stemTenGod ?? '';
    periodSections.push({
      id: `period-${pillar.key}`,
      title,
      evidence: `${label} ${pillar.text} · 천간 ${god} · 지지 본기 ${pillar.branchTenGod}`,
      interpretation: `${label}의 천간은 일간에서 보아 ${god}(${TEN_GOD_KEYWORDS[god] ?? ''})입니다.`,
      caution: '한 글자의 상징으로 그 기간의 일을 예측하지 않습니다.',
      action: `${TEN_GOD_KEYWORDS[god] ?? '고객의 관심사'}에 관한 이야기를 열어 둡니다.`,
      question: '이번 관리에서 특별히 신경 써 드릴 점이 있으신가요?',
    });
  }
  const periodHits = hits(periodList.map(([p, l]) => [p, l] as [Pillar, string]));
  const periodTopics = ranked(periodHits);
  periodSections.push(...periodTopics.slice(0, 2).map((t) => topicSection(t, periodHits.get(t.id)!, 'period')));
  periodSections.push(relationSection('period-relations', period.relations));
  const shinsal = periodList.filter(([p]) => p.shinsal).map(([p, l]) => `${l} ${p.shinsal}`);
  if (shinsal.length) {
    const first = periodList.find(([p]) => p.shinsal)![0].shinsal!;
    periodSections.push({
      id: 'period-shinsal',
      title: '12신살의 보조 주제',
      evidence: shinsal.join(' · '),
      interpretation: `12신살은 보조 주제로만 봅니다. ${first}의 주제는 ${SHINSAL_KEYWORDS[first] ?? SHINSAL[0]}입니다.`,
      caution: '신살의 이름만으로 길흉을 말하지 않습니다.',
      action: '보조 주제는 대화의 소재로만 가볍게 씁니다.',
      question: '요즘 관심 있게 보고 계신 것이 있으신가요?',
    });
  }

  const titles = [...natalTopics, ...periodTopics.filter((t) => !natalTopics.includes(t))]
    .slice(0, 2)
    .map((t) => quoted(t.title));
  return {
    version: 'qv-saju-reading-1',
    source: 'local_rules',
    overview: {
      title: '원국과 기간을 연결한 종합 해설',
      paragraphs: [
        `${day.text} 일주를 중심으로 ${titles.join('와 ') || quoted('자기 기준과 역할 조율')} 등의 주제를 함께 읽습니다.`,
        '각 항목은 계산 근거 → 전통 해석 → 주의할 점 → 응대 방법 → 확인 질문 순서입니다. 이 화면은 PC의 고정 규칙으로 작성하며 AI 응답이 아닙니다.',
      ],
    },
    natalSections,
    periodSections,
    limitations: [
      ...analysis.warnings,
      '전통 상징 해석이며 성격 검사, 건강 진단, 실제 미래 사건의 예측 확률이 아닙니다.',
      '용신·격국·합화·형·파·해 등 여기서 계산하지 않은 항목을 분석한 것처럼 제시하지 않습니다.',
    ],
  };
}
