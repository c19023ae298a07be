// A tag in the active theme's colours for a tone.
import { Tag, theme, type TagProps } from 'antd';

export type ThemeTagTone = 'primary' | 'success' | 'warning';

export interface ThemeTagProps extends TagProps {
  tone?: ThemeTagTone;
}

export function ThemeTag({ tone = 'primary', style, ...rest }: ThemeTagProps) {
  const { token } = theme.useToken();
  const colours = {
    primary: { color: token.colorPrimaryText, background: token.colorPrimaryBg, borderColor: token.colorPrimaryBorder },
    success: { color: token.colorSuccessText, background: token.colorSuccessBg, borderColor: token.colorSuccessBorder },
    warning: { color: token.colorWarningText, background: token.colorWarningBg, borderColor: token.colorWarningBorder },
  }[tone];
  return <Tag {...rest} style={{ ...colours, ...style }} />;
}
