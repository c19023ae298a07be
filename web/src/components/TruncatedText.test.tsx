import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render } from '@testing-library/react';
import { Root } from '../Root';
import { TruncatedText } from './TruncatedText';

afterEach(() => vi.useRealTimers());

/** Gives the element the widths the browser would measure. */
function measure(el: Element, scrollWidth: number, clientWidth: number) {
  Object.defineProperty(el, 'scrollWidth', { configurable: true, value: scrollWidth });
  Object.defineProperty(el, 'clientWidth', { configurable: true, value: clientWidth });
}

const NAME = 'ContosoEnterpriseCollaborationSuiteHelperService64';

describe('TruncatedText', () => {
  it.each([
    ['cut at its edge: the whole name after 0.5 s', 420, 90, true],
    ['whole in its box: no tooltip', 90, 90, false],
  ])('%s', async (_what, scrollWidth, clientWidth, tip) => {
    vi.useFakeTimers();
    const { container } = render(
      <Root>
        <TruncatedText text={NAME} />
      </Root>,
    );
    const el = container.querySelector('.dm-ellipsis')!;
    expect(el.textContent).toBe(NAME);
    measure(el, scrollWidth, clientWidth);
    fireEvent.mouseEnter(el);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(400);
    });
    expect(document.querySelector('.ant-tooltip')).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    const shown = document.querySelector('.ant-tooltip:not(.ant-tooltip-hidden)');
    expect(shown?.textContent ?? null).toBe(tip ? NAME : null);
  });
});
