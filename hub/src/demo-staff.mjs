// The demo staff that a first run seeds, matching the web client's own first-run seed, so that
// the demo channel can be signed in without any set-up. Demo data only: the PINs live in this
// one constant, are stored only as salted, peppered verifiers, and are never logged.
export const DEMO_STORE_ID = 'STORE-DEFAULT';

export const DEMO_STAFF = Object.freeze([
  Object.freeze({ id: 'STAFF-DEMO-THERAPIST', displayName: '데모 관리사', role: 'therapist' }),
  Object.freeze({ id: 'STAFF-DEMO-DIRECTOR', displayName: '데모 실장', role: 'director' }),
  Object.freeze({ id: 'STAFF-DEMO-HQ', displayName: '데모 본사', role: 'hq' }),
]);

export const DEMO_STAFF_PINS = Object.freeze({
  'STAFF-DEMO-THERAPIST': '111111',
  'STAFF-DEMO-DIRECTOR': '222222',
  'STAFF-DEMO-HQ': '333333',
});
