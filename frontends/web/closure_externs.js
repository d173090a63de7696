/**
 * @fileoverview The names quandelmorix.js shares with the page: Closure
 * Compiler (the link's --closure 1) renames every name it is not told of
 * here, so each one the page's script (frontends/web/page/) and
 * page_calls.cpp use across the two scripts is declared, and keeps its name.
 * @externs
 */

/**
 * page.js's object; page_calls.cpp calls in through it.
 * @const
 */
var QX = {};
QX.wait = function(ms) {};
QX.nextKey = function() {};
QX.viewport = function() {};
QX.present = function(pixels, x, y, width, height, areas) {};
QX.scales = function() {};
QX.presentScreen = function(pixels, sourceWidth, x, y, width, height) {};
QX.audioRate = function() {};
QX.audioBacklog = function() {};
QX.audioPush = function(samples) {};
QX.tone = function(seconds, frequency) {};
QX.persist = function() {};
QX.directoryReady = function() {};
QX.notice = function(line) {};
QX.files = function(directory, endDirectory) {};
QX.replaying = function() {};
QX.linkRefused = function() {};
QX.result = function(line) {};
QX.deck = function(mode, position, length, speed) {};
QX.stake = function(stake, score) {};
QX.ended = function(status, line, storedFile) {};

/**
 * A key event as QX.nextKey() gives it.
 * @record
 */
function QxKeyEvent() {}
QxKeyEvent.prototype.kind;
QxKeyEvent.prototype.code;
QxKeyEvent.prototype.key;
QxKeyEvent.prototype.shift;
QxKeyEvent.prototype.capsLock;

/**
 * QX.viewport()'s answer.
 * @record
 */
function QxSize() {}
QxSize.prototype.width;
QxSize.prototype.height;

/**
 * The file system, Module.FS to the page; the page's tests and a player at
 * the console know it by its global name too.
 * @suppress {duplicate}
 */
var FS;
FS.mkdir = function(path, mode) {};
FS.writeFile = function(path, data, opts) {};
FS.readFile = function(path, opts) {};
FS.readdir = function(path) {};
FS.lstat = function(path) {};
FS.unlink = function(path) {};
FS.rmdir = function(path) {};
FS.isDir = function(mode) {};
FS.isFile = function(mode) {};
FS.mount = function(type, opts, mountpoint) {};
FS.syncfs = function(populate, callback) {};

/**
 * FS.readFile's options, FS.lstat's answer.
 * @record
 */
function QxFsDetails() {}
QxFsDetails.prototype.encoding;
QxFsDetails.prototype.mode;

/**
 * IndexedDB's file system, Module.IDBFS: storage.js wraps the steps of its
 * sync (IDBFS calls them by these names) and reads its databases.
 * @record
 */
function QxIdbfs() {}
QxIdbfs.prototype.dbs;
QxIdbfs.prototype.DB_STORE_NAME;
QxIdbfs.prototype.DB_VERSION;
QxIdbfs.prototype.syncfs;
QxIdbfs.prototype.getDB;
QxIdbfs.prototype.getRemoteSet;
QxIdbfs.prototype.reconcile;
QxIdbfs.prototype.storeLocalEntry;
QxIdbfs.prototype.removeLocalEntry;

/**
 * What IDBFS's steps hand each other: a mount, a set of entries, an entry
 * (also as the store keeps it).
 * @record
 */
function QxIdbfsSync() {}
QxIdbfsSync.prototype.mountpoint;
QxIdbfsSync.prototype.entries;
QxIdbfsSync.prototype.timestamp;
QxIdbfsSync.prototype.mode;
QxIdbfsSync.prototype.contents;
