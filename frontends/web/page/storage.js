// Storage: the game directory kept in the browser's IndexedDB, each step
// on the store alone and within a time limit; the store of the pages
// before this one adopted, a store of another shape set aside, and the
// reset the player may ask for.
import { sayLasting } from './messages.js';
import { sitePath } from './site.js';

// The game directory is in memory and kept in the browser's IndexedDB by
// emscripten's IDBFS (its database named by the mount point). IDBFS
// waits for ever on a transaction the quota aborts, and throws from its
// event handlers on an entry of another shape: here each operation on the
// store runs alone, ends once, and has a time limit. A store that fails
// leaves the game playing from memory, said in one lasting line, and is
// not written again in this visit; a store whose entries are not the
// file system's is set aside whole, never written over. The runtime's
// objects are reached through Module (Module.FS, Module.IDBFS): the
// names used of them here are those frontends/web/closure_externs.js
// keeps.
export const kGameDirectory = '/game';
// The store's database: IDBFS names it by the mount point, which is the
// same for every copy; the page gives it the copy's path too (getDB
// below). Pages before kept one store for the whole origin, under the
// mount point's name alone: see adoptSharedStore.
const storeName = `${kGameDirectory} at ${sitePath}`;
const kSharedStore = kGameDirectory;
// The moment, as names carry it (a store set aside, a recording
// downloaded): 20240131-235959.
export function stamp() {
  const d = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
}
// IndexedDB answers in milliseconds; a first open after the browser
// started may take a second.
const kStorageLimitMs = 5000;
// 'kept', 'refused' (not written in this visit) or 'stopped' (another tab
// has the game: nothing is written and the program is never resumed).
export let storage = 'kept';
function refuseStorage(line = 'This browser refuses the page its storage: the best score will not be kept.',
  buttons = []) {
  if (storage !== 'kept') return;
  storage = 'refused';
  sayLasting('storage', line, buttons);
}
function storageFailed(error) {
  if (error && error.timedOut) {
    refuseStorage(`The browser's storage did not answer within ${kStorageLimitMs / 1000} seconds: ` +
      'the best score will not be kept.');
  } else if (error && error.name === 'QuotaExceededError') {
    refuseStorage("The browser's storage for this page is full: the best score will not be kept.");
  } else {
    refuseStorage();
  }
}
const misshapen = (path) => Object.assign(new Error(`the stored ${path} is not a file's entry`), { misshapen: true });
const timedOut = () => Object.assign(new Error('the storage did not answer'), { timedOut: true });
function limited(promise) {
  let timer = 0;
  const limit = new Promise((resolve, reject) => { timer = setTimeout(() => reject(timedOut()), kStorageLimitMs); });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}
// An entry as IDBFS writes it: a directory, or a file and its bytes (as
// the file system holds them, signed or not), with the time it changed.
function fileShaped(entry) {
  return entry !== null && typeof entry === 'object' && entry.timestamp instanceof Date &&
    Number.isFinite(entry.timestamp.getTime()) && typeof entry.mode === 'number' &&
    (Module.FS.isDir(entry.mode) ||
      (Module.FS.isFile(entry.mode) && (entry.contents instanceof Uint8Array || entry.contents instanceof Int8Array)));
}
let storageQueue = Promise.resolve();
let storeLoading = false;  // while a load runs IDBFS may write the directory, and only then
export function guardStorage() {
  const idbfs = Module.IDBFS;
  const { syncfs, getDB, getRemoteSet, reconcile, storeLocalEntry, removeLocalEntry } = idbfs;
  let current = null;  // ends the operation that runs
  // Every sync, the program's fsync too.
  idbfs.syncfs = (mount, populate, callback) => {
    storageQueue = storageQueue.then(() => new Promise((next) => {
      if (storage === 'stopped') return;
      if (storage !== 'kept') {
        next();
        callback(null);
        return;
      }
      let timer = 0;
      const end = (error) => {
        if (current !== end) return;
        current = null;
        storeLoading = false;
        clearTimeout(timer);
        next();
        if (storage === 'stopped') return;
        if (populate) {
          callback(error || null);
        } else {
          // The program goes on from memory; the page says what is not kept.
          if (error) storageFailed(error);
          callback(null);
        }
      };
      current = end;
      storeLoading = populate;
      timer = setTimeout(() => end(timedOut()), kStorageLimitMs);
      try {
        syncfs(mount, populate, end);
      } catch (e) {
        end(e);
      }
    }));
  };
  idbfs.getDB = (mountpoint, callback) => {
    const name = mountpoint === kGameDirectory ? storeName : mountpoint;
    getDB(name, (error, db) => {
      if (db && !db.quandelmorixGuarded) {
        db.quandelmorixGuarded = true;
        // A reset in another tab must not wait for this one.
        db.onversionchange = () => {
          db.close();
          delete idbfs.dbs[name];
        };
        // An aborted transaction ends the operation that made it.
        const transaction = db.transaction.bind(db);
        db.transaction = (...args) => {
          const made = transaction(...args);
          const owner = current;
          made.addEventListener('abort', () => {
            if (owner) owner(made.error || new DOMException('The transaction was aborted.', 'AbortError'));
          });
          return made;
        };
      }
      callback(error, db);
    });
  };
  idbfs.getRemoteSet = (mount, callback) => getRemoteSet(mount, (error, remote) => {
    if (!error && remote) {
      for (const [path, entry] of Object.entries(remote.entries)) {
        if (!path.startsWith(`${mount.mountpoint}/`) || !(entry.timestamp instanceof Date)) {
          callback(misshapen(path));
          return;
        }
      }
    }
    callback(error, remote);
  });
  idbfs.reconcile = (src, dst, callback) => {
    if (storage === 'stopped') return;
    try {
      reconcile(src, dst, callback);
    } catch (e) {
      callback(e);
    }
  };
  const late = () => new Error('the load of the storage was given up');
  idbfs.storeLocalEntry = (path, entry, callback) => {
    if (!storeLoading) return callback(late());
    if (!fileShaped(entry)) return callback(misshapen(path));
    return storeLocalEntry(path, entry, callback);
  };
  idbfs.removeLocalEntry = (path, callback) => (storeLoading ? removeLocalEntry(path, callback) : callback(late()));
}
function emptyDirectory(path) {
  for (const name of Module.FS.readdir(path)) {
    if (name === '.' || name === '..') continue;
    const child = `${path}/${name}`;
    if (Module.FS.isDir(Module.FS.lstat(child).mode)) {
      emptyDirectory(child);
      Module.FS.rmdir(child);
    } else {
      Module.FS.unlink(child);
    }
  }
}
// The store, loaded into the game directory before the program starts.
// The wiring hands in `underLock`, which runs a step holding the lock of
// the pages before this one (tabs.js), and the player's `resetButton`
// (stake.js), offered when a store cannot be set aside.
export async function loadStore(underLock, resetButton) {
  try {
    await adoptSharedStore(underLock);
  } catch (e) {
    // Neither loaded nor made in this visit: the next one tries again.
    storageFailed(e);
  }
  try {
    Module.FS.mount(Module.IDBFS, {}, kGameDirectory);
  } catch (e) {
    refuseStorage();
    return;
  }
  const error = await new Promise((resolve) => Module.FS.syncfs(true, resolve));
  try {
    if (error) {
      // What the load wrote is not trusted either.
      emptyDirectory(kGameDirectory);
    } else {
      // Title picture copies an older page kept under their temporary
      // names only (it kept just the copy's fsync).
      for (const name of Module.FS.readdir(kGameDirectory)) {
        if (/^\.Tazels\.efx-[A-Za-z0-9]{6}$/.test(name)) Module.FS.unlink(`${kGameDirectory}/${name}`);
      }
    }
  } catch (e) {
    refuseStorage();
  }
  if (!error) return;
  if (error.misshapen) await setAside(resetButton);
  else storageFailed(error);
}
// A request's result, or its error.
const answer = (r) => new Promise((resolve, reject) => {
  r.onsuccess = () => resolve(r.result);
  r.onerror = () => reject(r.error);
});
// The database `name` if it is there, open, else null; none is made.
function openIfThere(name) {
  return new Promise((resolve, reject) => {
    const opening = indexedDB.open(name);
    // A database that is not there would be made: the making is undone.
    opening.onupgradeneeded = () => opening.transaction.abort();
    opening.onsuccess = () => resolve(opening.result);
    opening.onerror = (e) => {
      e.preventDefault();
      if (opening.error && opening.error.name === 'AbortError') resolve(null);
      else reject(opening.error);
    };
  });
}
// Pages before this one kept the stores of all the copies on an origin in
// one database, named by the mount point alone. A copy's first visit since
// finds its store there and copies it whole into its own: the new
// database is made with the entries in one transaction, so that it is
// there with all of them or not at all. The shared one is left as it was,
// for the other copies that used it.
async function adoptSharedStore(underLock) {
  const own = await limited(openIfThere(storeName));
  if (own) {
    own.close();
    return;
  }
  // The pages before this one write the shared store under their lock:
  // held while it is copied.
  await underLock(() => limited(copySharedStore()));
}
async function copySharedStore() {
  const name = Module.IDBFS.DB_STORE_NAME;
  const shared = await openIfThere(kSharedStore);
  if (!shared) return;
  let keys = [];
  let values = [];
  if (shared.objectStoreNames.contains(name)) {
    const read = shared.transaction([name], 'readonly').objectStore(name);
    [keys, values] = await Promise.all([answer(read.getAllKeys()), answer(read.getAll())]);
  }
  shared.close();
  await makeStore(keys, values);
}
// Makes the copy's store, in the shape IDBFS makes, holding the entries
// `values` under `keys`, all in the one transaction that makes it.
function makeStore(keys, values) {
  return new Promise((resolve, reject) => {
    const making = indexedDB.open(storeName, Module.IDBFS.DB_VERSION);
    making.onupgradeneeded = () => {
      const store = making.result.createObjectStore(Module.IDBFS.DB_STORE_NAME);
      store.createIndex('timestamp', 'timestamp', { unique: false });
      keys.forEach((key, i) => store.put(values[i], key));
    };
    making.onsuccess = () => {
      making.result.close();
      resolve();
    };
    making.onerror = (e) => {
      e.preventDefault();
      reject(making.error);
    };
  });
}
// Moves the store's entries as they are into a database of their own
// beside it, then empties it: nothing of the player's is lost, and the
// game keeps its files from here. Where that cannot be done the store is
// left as it is and not written; only the player may reset it.
async function setAside(resetButton) {
  const aside = `${storeName} set aside ${stamp()}`;
  const name = Module.IDBFS.DB_STORE_NAME;
  const committed = (t) => new Promise((resolve, reject) => {
    t.oncomplete = resolve;
    t.onerror = () => reject(t.error);
    t.onabort = () => reject(t.error);
  });
  let copied = false;
  try {
    await limited((async () => {
      const db = await new Promise((resolve, reject) => {
        Module.IDBFS.getDB(kGameDirectory, (e, d) => (d ? resolve(d) : reject(e)));
      });
      const read = db.transaction([name], 'readonly').objectStore(name);
      const [keys, values] = await Promise.all([answer(read.getAllKeys()), answer(read.getAll())]);
      const opening = indexedDB.open(aside, 1);
      opening.onupgradeneeded = () => opening.result.createObjectStore(name);
      const copy = await answer(opening);
      const write = copy.transaction([name], 'readwrite');
      keys.forEach((key, i) => write.objectStore(name).put(values[i], key));
      await committed(write);
      copied = true;
      copy.close();
      const clear = db.transaction([name], 'readwrite');
      clear.objectStore(name).clear();
      await committed(clear);
    })());
    sayLasting('storage', `The game's stored files were not in this page's shape: they are set aside as "${aside}" ` +
      "in this site's data, and the game starts without them.");
  } catch (e) {
    // A copy that did not come about is not kept either.
    if (!copied) indexedDB.deleteDatabase(aside);
    refuseStorage("The game's stored files cannot be read: the best score will not be kept.", [resetButton]);
  }
}
// Deletes the store (the best score and the title picture) and starts the
// page again, when the player asks: the mend for a stored file the game
// cannot read.
export async function resetStorage() {
  if (storage === 'stopped') return;
  storage = 'refused';
  sayLasting('storage', "The game's storage is being reset.");
  try {
    const db = Module.IDBFS.dbs[storeName];
    if (db) {
      db.close();
      delete Module.IDBFS.dbs[storeName];
    }
    await limited(new Promise((resolve, reject) => {
      const deleting = indexedDB.deleteDatabase(storeName);
      deleting.onsuccess = resolve;
      deleting.onerror = () => reject(deleting.error);
    }));
    // Made again, empty: the shared store of the pages before this one
    // is not adopted again.
    await limited(makeStore([], []));
    location.reload();
  } catch (e) {
    sayLasting('storage', `The game's storage could not be reset (${e.timedOut ? 'no answer' : e.name}): ` +
      'the best score will not be kept.');
  }
}
// Another tab took the game: nothing more is written.
export function stopStorage() {
  storage = 'stopped';
  const db = Module.IDBFS ? Module.IDBFS.dbs[storeName] : null;
  if (db) db.close();
}
let syncing = false;
// A sync asked for while one runs, and whether any of those asks was for
// the program's own files: null when none was made.
let syncAgain = null;
export let syncs = 0;
// Keeps the game directory; `counted` for the program's own files.
export function persist(counted = true) {
  if (storage !== 'kept' || !Module.IDBFS) return;
  if (syncing) {
    syncAgain = syncAgain === true || counted;
    return;
  }
  syncing = true;
  Module.FS.syncfs(false, (error) => {
    syncing = false;
    if (counted) syncs += 1;
    if (error) storageFailed(error);
    if (syncAgain !== null) {
      const again = syncAgain;
      syncAgain = null;
      persist(again);
    }
  });
}
// Runs `action` once what is being stored is stored (within the
// storage's time limit).
export function whenStored(action) {
  const until = Date.now() + kStorageLimitMs;
  const go = () => {
    if (syncing && Date.now() < until) setTimeout(go, 50);
    else action();
  };
  go();
}
