// Replies held back by a test, so that it plays the program's order of replies and events:
// a handler of the memory transport whose calls wait until the test answers them.
import { waitFor } from '@testing-library/react';
import { expect } from 'vitest';

export interface HeldCall {
  args: Record<string, unknown>;
  answer(value: unknown): void;
  fail(error: unknown): void;
}

export interface HeldReplies {
  /** The handler to give the memory transport. */
  handler: (args: Record<string, unknown>) => Promise<unknown>;
  /** The calls made so far, in order, answered or not. */
  calls: HeldCall[];
  /** Waits until the call of that index (0 for the first) has been made and gives it. */
  call(index: number): Promise<HeldCall>;
}

export function heldReplies(): HeldReplies {
  const calls: HeldCall[] = [];
  const handler = (args: Record<string, unknown>) =>
    new Promise<unknown>((resolve, reject) => {
      calls.push({ args, answer: resolve, fail: reject });
    });
  const call = (index: number) =>
    waitFor(() => {
      expect(calls.length).toBeGreaterThan(index);
      return calls[index];
    });
  return { handler, calls, call };
}
