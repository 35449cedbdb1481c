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
