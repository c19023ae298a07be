// The page area's error boundary: a page whose code fails to load or that throws while it
// renders shows its failure with a retry in the content area; the sidebar and the rest of the
// shell stay usable. (React writes the caught error to the console, which reaches the log.)
import { Component, type ReactNode } from 'react';
import { Button } from 'antd';
import { WarningOutlined } from '@ant-design/icons';
import { useTranslation } from 'react-i18next';
import { errorText } from '../state/ipc';

function PageFailure({ error, onRetry }: { error: unknown; onRetry(): void }) {
  const { t } = useTranslation();
  return (
    <div className="dm-page">
      <div className="dm-empty" role="alert" data-testid="page-failed">
        <div className="dm-empty-icon">
          <WarningOutlined />
        </div>
        <div className="dm-empty-title">{t('page.failed.title')}</div>
        <div className="dm-empty-desc">{errorText(error)}</div>
        <div className="dm-empty-actions">
          <Button type="primary" onClick={onRetry}>
            {t('page.failed.retry')}
          </Button>
        </div>
      </div>
    </div>
  );
}

export interface PageBoundaryProps {
  children: ReactNode;
  /** Called by the retry before the page is drawn again (to load its code anew). */
  onRetry(): void;
}

export class PageBoundary extends Component<PageBoundaryProps, { failed: { error: unknown } | null }> {
  override state: { failed: { error: unknown } | null } = { failed: null };

  static getDerivedStateFromError(error: unknown) {
    return { failed: { error } };
  }

  private readonly retry = () => {
    this.props.onRetry();
    this.setState({ failed: null });
  };

  override render() {
    if (this.state.failed) return <PageFailure error={this.state.failed.error} onRetry={this.retry} />;
    return this.props.children;
  }
}
