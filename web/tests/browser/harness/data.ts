// The data layer alone (with the command layer's sync transport, which the shell
// hands to a cycle), bundled for Chromium: browser tests and benchmarks drive it
// through `window.qvData`.
import * as archiveFile from '../../../src/data/archiveFile';
import * as broadcast from '../../../src/data/broadcast';
import * as clinicDb from '../../../src/data/clinicDb';
import * as clinicSchema from '../../../src/data/clinicSchema';
import * as clinicSeed from '../../../src/data/clinicSeed';
import * as customerBasic from '../../../src/data/customers/basic';
import * as customerCsv from '../../../src/data/customers/csv';
import * as customerImport from '../../../src/data/customers/import';
import * as customerList from '../../../src/data/customers/list';
import * as sync from '../../../src/data/sync';
import * as workspaceCopy from '../../../src/data/workspaceCopy';
import * as workspaceLock from '../../../src/data/workspaceLock';
import { nativeTransport } from '../../../src/native/syncTransport';

Object.assign(window, {
  qvData: {
    archiveFile,
    ...broadcast,
    ...clinicDb,
    ...clinicSchema,
    ...clinicSeed,
    ...workspaceCopy,
    ...workspaceLock,
    sync: { ...sync, nativeTransport },
    customers: { ...customerBasic, ...customerCsv, ...customerImport, ...customerList },
  },
});
