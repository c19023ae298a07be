// Placeholder until the page itself lands.
export default function AutomationPage() {
  return <div className="dm-page" />;
}
