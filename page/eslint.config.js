// The page's lint rules as its code is written: the recommended JavaScript
// and TypeScript rules and React's two rules of hooks. Left out, since the
// code does otherwise on purpose: control characters in regular expressions
// (terminal sequences are matched by them) and the rules of React's
// compiler (views read refs while they render). Names starting with "_" are
// unused on purpose. Hook dependencies left out on purpose are warned about
// where no comment says so.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
      "no-control-regex": "off",
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none", ignoreRestSiblings: true },
      ],
    },
  },
);
