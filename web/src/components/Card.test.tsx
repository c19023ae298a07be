import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { Root } from '../Root';
import { Card, CardRow, ColorSwatches } from './Card';
import { ThemeTag } from './ThemeTag';

describe('Card and CardRow', () => {
  it('renders the section skeleton', () => {
    const { container } = render(
      <Card title="System" icon={<i>i</i>} className="grow">
        <CardRow label="Launch at login" sub="When you log in">
          <button>x</button>
        </CardRow>
        <CardRow label="Plain" />
      </Card>,
    );
    const section = container.querySelector('section')!;
    expect(section.className).toBe('dm-section grow');
    expect(section.querySelector('.dm-section-title .dm-section-icon')!.textContent).toBe('i');
    expect(section.querySelector('.dm-section-title')!.textContent).toBe('iSystem');
    const rows = section.querySelectorAll('.dm-card > .dm-row');
    expect(rows).toHaveLength(2);
    expect(rows[0].querySelector('.dm-row-label .dm-row-sub')!.textContent).toBe('When you log in');
    expect(rows[0].querySelector('.dm-row-control button')).not.toBeNull();
    expect(rows[1].querySelector('.dm-row-sub')).toBeNull();
  });

  it('has no heading without title and icon', () => {
    const { container } = render(<Card>body</Card>);
    expect(container.querySelector('.dm-section-title')).toBeNull();
    expect(container.querySelector('section')!.className).toBe('dm-section');
  });

  it('renders texts as text, never as markup', () => {
    const { container } = render(<CardRow label={'<b>x</b>'} sub={'<img src=x onerror=alert(1)>'} />);
    expect(container.querySelector('b')).toBeNull();
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toContain('<b>x</b>');
  });
});

describe('ColorSwatches', () => {
  it('marks the preset equal to the value and hides the picker tooltip', async () => {
    vi.useFakeTimers();
    const { container } = render(
      <Root>
        <ColorSwatches value={[12, 20, 40]} />
      </Root>,
    );
    const swatches = container.querySelectorAll('button.dm-swatch');
    expect(swatches).toHaveLength(5);
    expect([...swatches].map((b) => b.classList.contains('selected'))).toEqual([false, true, false, false, false]);
    expect([...swatches].map((b) => b.getAttribute('aria-label'))).toEqual(['#000000', '#0c1428', '#281808', '#082018', '#200820']);
    fireEvent.mouseEnter(container.querySelector('.dm-swatch-picker')!);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(600);
    });
    expect(document.querySelector('.ant-tooltip')).toBeNull();
    vi.useRealTimers();
  });

  it('a custom value selects no swatch and the picker tooltip shows its text', async () => {
    vi.useFakeTimers();
    const { container } = render(
      <Root>
        <ColorSwatches value={[13, 20, 40]} />
      </Root>,
    );
    expect(container.querySelectorAll('button.dm-swatch.selected')).toHaveLength(0);
    fireEvent.mouseEnter(container.querySelector('.dm-swatch-picker')!);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(400);
    });
    expect(screen.queryByText('rgb(13,20,40)')).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    expect(screen.getByText('rgb(13,20,40)')).toBeTruthy();
    vi.useRealTimers();
  });

  it('a click reports the preset colour; the default value is black', () => {
    const onChange = vi.fn();
    const { container } = render(
      <Root>
        <ColorSwatches onChange={onChange} />
      </Root>,
    );
    expect(container.querySelectorAll('button.dm-swatch')[0].classList.contains('selected')).toBe(true);
    fireEvent.click(container.querySelectorAll('button.dm-swatch')[3]);
    expect(onChange).toHaveBeenCalledWith([8, 32, 24]);
  });
});

describe('ThemeTag', () => {
  it.each([
    ['apple', undefined, { color: 'rgb(10, 132, 255)', background: 'rgb(232, 241, 255)', border: 'rgb(168, 204, 255)' }],
    ['apple', 'success' as const, { color: 'rgb(52, 199, 89)', background: 'rgb(232, 248, 238)', border: 'rgb(169, 228, 191)' }],
    ['serene', 'warning' as const, { color: 'rgb(204, 148, 51)', background: 'rgb(250, 245, 235)', border: 'rgb(232, 212, 168)' }],
  ])('%s %s', (theme, tone, want) => {
    render(
      <Root theme={theme}>
        <ThemeTag tone={tone}>tag</ThemeTag>
      </Root>,
    );
    const el = screen.getByText('tag');
    expect(el.style.color).toBe(want.color);
    expect(el.style.background).toBe(want.background);
    expect(el.style.borderColor).toBe(want.border);
  });

  it('style entries win', () => {
    render(
      <Root>
        <ThemeTag style={{ color: 'red' }}>tag</ThemeTag>
      </Root>,
    );
    expect(screen.getByText('tag').style.color).toBe('red');
  });
});
