// Tests put sessions up to an hour in the past and then read "today", the simulator host's local
// date. Each file's clock is moved to the day's noon and goes on at the real pace, so a run in the
// hour after midnight does not date those sessions yesterday.
const RealDate = Date;
const noon = new RealDate();
noon.setHours(12, 0, 0, 0);
const offset = noon.getTime() - RealDate.now();

class MiddayDate extends RealDate {
  constructor(...args: ConstructorParameters<DateConstructor> | []) {
    if (args.length === 0) super(RealDate.now() + offset);
    else super(...(args as ConstructorParameters<DateConstructor>));
  }
  static now() {
    return RealDate.now() + offset;
  }
}
globalThis.Date = MiddayDate as DateConstructor;
