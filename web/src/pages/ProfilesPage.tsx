// Placeholder until the page itself lands.
export default function ProfilesPage() {
  return <div className="dm-page" />;
}
