import { miniTimeText } from "./miniTime";

test.each([
  [0, "0s"],
  [59.9, "59s"],
  [60, "1m"],
  [3725, "1h 02m"],
  [-5, "0s"],
])("the mini timer shows %s s as %s", (seconds, text) => {
  expect(miniTimeText(seconds)).toBe(text);
});
