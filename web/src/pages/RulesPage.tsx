// Placeholder until the page itself lands.
export default function RulesPage() {
  return <div className="dm-page" />;
}
