// Types of the zelvar package; docs/node.md tells each call's contract.

/** A parameter file that zelvar-host run would refuse: its line, less "zelvar-host: ". */
export class InputError extends Error {}

/** A value function that gave no value. */
export class GenerateFailed extends Error {
  readonly parameter: string;
  /** The plug-in's words; the message is `parameter P: ${text}`. */
  readonly text: string;
  readonly messageCode: number;
  readonly errorCode: number;
}

export interface ParameterFileOptions {
  /** The libzelvar.so to load; the installed one when left out. */
  plugin?: string | null;
}

export class ParameterFile {
  constructor(path: string, options?: ParameterFileOptions);
  readonly path: string;
  /** The sections, in file order. */
  readonly names: readonly string[];
  /** The plug-in's absolute path. */
  readonly plugin: string;
}

export interface UserOptions {
  /** The parameters this user has, in this order; every section when left out. */
  names?: readonly string[];
  /** Objects made as zelvar-host run makes them (default true). */
  live?: boolean;
}

export class User {
  constructor(file: ParameterFile, options?: UserOptions);
  readonly file: ParameterFile;
  readonly live: boolean;
  readonly names: readonly string[];
  readonly creationFailures: readonly GenerateFailed[];
  readonly closed: boolean;
  get(name: string): string | null;
  getBuffer(name: string): Buffer | null;
  current(name: string): string | null;
  currentBuffer(name: string): Buffer | null;
  getAll(): { values: Record<string, string | null>; failures: GenerateFailed[] };
  nextIteration(): GenerateFailed[];
  close(): void;
}

/** The zelvar version the addon was built against ("MAJOR.MINOR.PATCH"). */
export const version: string;
