// The archive parts the archive file and new PC restore tests build alike.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import type { Archive } from '../../../src/data/archiveFile';

/** A store PC's authority of STORE-1 in realm-1 holding `asset` as its hub database. */
export function pcAuthority(asset: Uint8Array): NonNullable<Archive['authority']> {
  return {
    manifest: {
      format: 'QV-PC-AUTHORITY-1',
      files: [{ id: 'hub-db', bytes: asset.byteLength, sha256: bytesToHex(sha256(asset)) }],
      storeId: 'STORE-1',
      realmId: 'realm-1',
      edition: 'store',
    },
    assets: { 'hub-db': asset },
  };
}
