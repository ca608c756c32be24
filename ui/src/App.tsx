export function App() {
  return <h1>Pelmo HR</h1>;
}
