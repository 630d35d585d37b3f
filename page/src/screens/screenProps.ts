// What every routed screen receives. Kept apart from the screen table so a
// screen's props do not import the table that imports the screen.
export interface ScreenProps {
  params: URLSearchParams;
}
