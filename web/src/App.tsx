// The settings application (the shell and its pages build on this).
export default function App() {
  return <div className="dm-shell" />;
}
