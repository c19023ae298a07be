// Placeholder until the page itself lands.
export default function DisplaysPage() {
  return <div className="dm-page" />;
}
