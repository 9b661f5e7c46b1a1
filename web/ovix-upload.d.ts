// Types of the <ovix-upload> element (ovix-upload.mjs).
//
//   import 'ovix-upload-element';
//   const up = document.querySelector('ovix-upload')!;  // an OvixUploadElement
//   up.addEventListener('progress', (e) => console.log(e.detail.percent));

/** Tags every window message between the element and the extension's content script. */
export declare const CHANNEL: 'com.ovixupload.channel/1';

/** The native messaging host's name, as the browser looks it up. */
export declare const NATIVE_HOST: 'com.ovixupload.native_host';

/** The element's own status texts. */
export declare const Texts: Readonly<{
  /** Neither the extension nor the native host answered: "无法连接上传组件". */
  unreachable: string;
  /** The native host went away after it had answered: "与上传组件的连接已断开". */
  lost: string;
}>;

/** Why the element could not reach its control; the console message says which. */
export declare const Failure: Readonly<{
  NO_EXTENSION: 'no-extension';
  ORIGIN_NOT_ALLOWED: 'origin-not-allowed';
  HOST_NOT_INSTALLED: 'host-not-installed';
  HOST_FORBIDDEN: 'host-forbidden';
  HOST_FAILED: 'host-failed';
  HOST_LOST: 'host-lost';
}>;
export type FailureReason = (typeof Failure)[keyof typeof Failure];

/** The console's words for a failure. */
export declare function failureMessage(reason: FailureReason, origin?: string, error?: string): string;
/** The failure behind the error text the extension passed on when it closed the element's line. */
export declare function failureOf(error: string | undefined, heardHost: boolean): FailureReason;

/** How long the element waits for the content script, then for the native host. */
export declare const Deadlines: Readonly<{ extensionMs: number; hostMs: number }>;

/** The control's error numbers, on the `number` of a rejected call's Error. */
export declare const ControlError: Readonly<{ TYPE_MISMATCH: 13 }>;

/** An Error from the control: `number` is the control's error number, when it gave one. */
export interface ControlFailure extends Error {
  number?: number;
}

/** What the face shows. */
export interface FaceState {
  /** The status line. */
  Label1: string;
  /** The progress bar, 0 to 100. */
  ProgressBar1: number;
  /** The chosen file's path as the face shows it. */
  Text1: string;
  comd1_Browse: boolean;
  comd1_Upload: boolean;
  comd1_Cancel: boolean;
  uploading: boolean;
}
export declare function initialState(): FaceState;

/** The six arguments of UploadSuccess, in the control's order. */
export declare const UPLOAD_SUCCESS_ARGUMENTS: readonly [
  'MediafileId', 'FileName', 'ModifyTime', 'FileSize', 'CrcString', 'Duration'];

/** `UploadSuccess`: the file is on the server. */
export interface UploadSuccessDetail {
  MediafileId: number;
  /** The file's name without its folder. */
  FileName: string;
  /** The local file's modification time, "yyyy-mm-dd hh:mm:ss". */
  ModifyTime: string;
  FileSize: number;
  /** The MD5 of the file's bytes, 32 upper-case hex digits. */
  CrcString: string;
  Duration: string;
}
/** `UCError`: the text the status line shows. */
export interface UCErrorDetail {
  Msg: string;
}
/** `progress`: one step of the transfer. */
export interface ProgressDetail {
  /** 0 to 100, as the bar shows it. */
  percent: number;
  bytesSent: number;
  total: number;
}
/** `filechosen`: the user chose a file in the host's dialog. */
export interface FileChosenDetail {
  /** The path as the face shows it. */
  path: string;
}

/** The element's events; all bubble and cross the shadow boundary. */
export interface OvixUploadEventMap {
  UploadSuccess: CustomEvent<UploadSuccessDetail>;
  UCError: CustomEvent<UCErrorDetail>;
  progress: CustomEvent<ProgressDetail>;
  filechosen: CustomEvent<FileChosenDetail>;
  cancel: CustomEvent<Record<string, never>>;
}

/** A host reply to one command. */
export interface HostReply {
  id: number;
  ok: true;
  [field: string]: unknown;
}

/** The face's parts by id, with their `::part` names. */
export declare const PARTS: Readonly<{
  Label_fname: 'caption';
  Text1: 'file';
  ProgressBar1: 'bar';
  fill: 'bar-fill';
  Label1: 'status';
  comd1_Browse: 'button browse';
  comd1_Upload: 'button upload';
  comd1_Cancel: 'button cancel';
}>;
/** A name for `ovix-upload::part(...)`. */
export type OvixUploadPart = 'caption' | 'file' | 'bar' | 'bar-fill' | 'status' | 'button' | 'browse' | 'upload' | 'cancel';

/** The face's layout in twips: [left, top, width, height, z-index]. */
export declare const FACE: Readonly<{
  width: number;
  height: number;
  background: string;
  parts: Readonly<Record<'Label_fname' | 'Text1' | 'ProgressBar1' | 'Label1' | 'comd1_Browse' | 'comd1_Upload' | 'comd1_Cancel',
    readonly [number, number, number, number, number]>>;
}>;

export interface TransportHandlers {
  opened(): void;
  message(message: Record<string, unknown>): void;
  closed(error?: string): void;
}

/** One element's line to the extension's content script. */
export declare class WindowTransport {
  constructor(win: Window, instance?: string);
  readonly instance: string;
  open(handlers: TransportHandlers): void;
  send(message: Record<string, unknown>): void;
  close(): void;
}

export interface UploadSessionOptions {
  onState?: (state: FaceState) => void;
  onEvent?: <K extends keyof OvixUploadEventMap>(name: K, detail: OvixUploadEventMap[K]['detail']) => void;
  onFailure?: (reason: FailureReason, error?: string) => void;
  deadlines?: { extensionMs: number; hostMs: number };
  timers?: { setTimeout: typeof setTimeout; clearTimeout: typeof clearTimeout };
}

/** One control in the native host, seen from the page, without a DOM. */
export declare class UploadSession {
  constructor(transport: Pick<WindowTransport, 'open' | 'send' | 'close'>, options?: UploadSessionOptions);
  readonly state: FaceState;
  readonly phase: 'new' | 'opening' | 'open' | 'failed' | 'stopped';
  start(): void;
  stop(): void;
  value(name: 'Para' | 'Filter'): string;
  value(name: 'MediafileId'): number;
  setProperty(name: 'Para' | 'Filter' | 'MediafileId', value: unknown): Promise<HostReply>;
  callMethod(name: 'SetComdBrowseEnabled' | 'SetComdUploadEnabled' | 'SetComdCancelEnabled', value: boolean | number): Promise<HostReply>;
  click(button: 'Browse' | 'Upload' | 'Cancel'): Promise<boolean>;
  settled(): Promise<void>;
  command(fields: Record<string, unknown>): Promise<HostReply>;
}

/**
 * `<ovix-upload>`: the upload control on a page. A read of a property
 * returns the host's last reported value; an assignment sends it to the host
 * (see `settled()` for its outcome).
 */
export declare class OvixUploadElement extends HTMLElement {
  /** The encoded FTP settings on assignment (see `ovix-upload-element/para`); reads as the decoded text. */
  get Para(): string;
  set Para(value: string | number | boolean);
  /** The open-file dialog's filter, "description|*.ext;*.ext". */
  get Filter(): string;
  set Filter(value: string | number | boolean);
  /** The id that UploadSuccess passes back; a read before any assignment throws (number 13). */
  get MediafileId(): number;
  set MediafileId(value: number | string | boolean);

  SetComdBrowseEnabled(vNewValue: boolean | number): Promise<HostReply>;
  SetComdUploadEnabled(vNewValue: boolean | number): Promise<HostReply>;
  SetComdCancelEnabled(vNewValue: boolean | number): Promise<HostReply>;
  /** Resolves once every assignment and method call so far was answered; rejects with the first failure (a ControlFailure). */
  settled(): Promise<void>;

  addEventListener<K extends keyof OvixUploadEventMap>(type: K,
    listener: (this: OvixUploadElement, ev: OvixUploadEventMap[K]) => unknown,
    options?: boolean | AddEventListenerOptions): void;
  addEventListener<K extends keyof HTMLElementEventMap>(type: K,
    listener: (this: OvixUploadElement, ev: HTMLElementEventMap[K]) => unknown,
    options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject,
    options?: boolean | AddEventListenerOptions): void;
  removeEventListener<K extends keyof OvixUploadEventMap>(type: K,
    listener: (this: OvixUploadElement, ev: OvixUploadEventMap[K]) => unknown,
    options?: boolean | EventListenerOptions): void;
  removeEventListener<K extends keyof HTMLElementEventMap>(type: K,
    listener: (this: OvixUploadElement, ev: HTMLElementEventMap[K]) => unknown,
    options?: boolean | EventListenerOptions): void;
  removeEventListener(type: string, listener: EventListenerOrEventListenerObject,
    options?: boolean | EventListenerOptions): void;
}

declare global {
  interface HTMLElementTagNameMap {
    'ovix-upload': OvixUploadElement;
  }
}
