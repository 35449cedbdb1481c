// The signed-in director and the save context the appointment tests share.

export const director = {
  id: 'STAFF-D',
  role: 'director',
  storeId: 'STORE-1',
  authenticated: true as const,
  displayName: '실장',
  authGrantId: 'g',
};
export const ctx = { actor: director, deviceId: 'DEV-1', deviceKnown: true, now: new Date('2026-12-14T03:00:00Z') };

/** An appointment as the version before the operation log wrote it: one program, no segments, no revision. */
export const olderRecord = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  storeId: 'STORE-1',
  date: '2026-12-15',
  start: 600,
  end: 660,
  customerId: 'C1',
  customerName: '정다온',
  programId: 'P60',
  programName: '전신 60분',
  therapistId: 'therapist-1',
  therapistName: '관리사 1',
  roomId: 'room-1',
  roomName: '관리실 1',
  note: '이전 버전 메모',
  status: 'booked',
  createdAt: '2025-01-02T00:00:00.000Z',
  ...over,
});
