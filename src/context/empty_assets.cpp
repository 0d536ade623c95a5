// Host-only builds embed no page.
