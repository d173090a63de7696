// The path of this copy of the page. Copies of the page at different paths
// of one origin are sites of their own: each has its own store, its own
// lock and its own word between its tabs, so that a copy beside another (a
// staging copy) never touches the other's best score.
export const sitePath = new URL('.', location.href).pathname;
