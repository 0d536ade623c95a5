import { createRoot } from "react-dom/client";

// Placeholder entry until the application shell lands.
function App() {
  return <div style={{ color: "#ddd", font: "14px sans-serif", padding: 16 }}>Corvane</div>;
}

createRoot(document.getElementById("root")!).render(<App />);
