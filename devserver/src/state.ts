import { randomBytes, scryptSync, timingSafeEqual } from 'node:crypto';
import type { SimOptions } from './settings.js';
import { addDays, atLocalTime, iso, localDate, parseLocalDate } from './time.js';

export interface Employee {
  id: number;
  userId: number;
  first_name: string;
  last_name: string;
  email: string;
  mobile: string;
  employee_code: string;
  status: 'active' | 'inactive';
  roleNames: string[];
  password: { salt: Buffer; hash: Buffer };
  twoFactor: { code: string; backupCodes: string[] } | null;
  mustResetPassword: boolean;
  shiftId: number | null;
  tokenVersion: number; // raised to revoke every access token issued before
}

export interface Shift {
  id: number;
  name: string;
  start_time: string;
  end_time: string;
  break_minutes: number;
  working_days: number[]; // 0 = Sunday
}

export interface Session {
  id: number;
  employeeId: number;
  clockIn: number;
  clockOut: number | null;
  closeReason: string | null;
  agentId: string | null; // device that owns the session; null for web, mobile or biometric punches
  source: string;
  lastKeepAliveAt: number;
  abandoned: boolean; // closed by the service without a clock-out
  idleSecondsAtClose: number | null;
}

export interface TimeEntry {
  id: number;
  employee_id: number;
  started_at: string;
  ended_at: string | null;
  duration_minutes: number;
  source: string;
}

export interface Task {
  id: number;
  title: string;
  description: string;
  status: 'todo' | 'in_progress' | 'in_review' | 'done';
  priority: 'low' | 'medium' | 'high' | 'urgent';
  due_date: string | null;
  start_date: string | null;
  created_at: string;
  project_id: number | null;
  milestone_name: string | null;
  column_id: number | null;
  assignee_id: number | null;
  assignee_type: string;
  created_by: number;
  reporter_id: number;
  requires_approval: boolean;
  dependencies: number[];
  time_entries: TimeEntry[];
  comments: { id: number; employee_id: number; content: string; created_at: string }[];
  attachments: { id: number; employee_id: number; mime_type: string; file_name: string; file_size: number; file_path: string }[];
  links: { id: number; employee_id: number; url: string; title: string }[];
  activity: { id: number; employee_id: number; action: string; field: string | null; old_value: string | null; new_value: string | null; created_at: string }[];
}

export interface Project {
  id: number;
  name: string;
  key: string;
  members: { employeeId: number; role: 'owner' | 'admin' | 'lead' | 'member' }[];
  externals: { id: number; first_name: string; last_name: string; label_suffix: string }[];
  columns: { id: number; name: string; is_done_column: boolean }[];
}

export interface TrackingConfig {
  clockInEnabled: boolean;
  screenshot: { enabled: boolean; intervalSeconds: number };
  appUsage: { enabled: boolean };
  idleIntegrity: { enabled: boolean };
  blockedApps: string[];
  blockedDomains: string[];
}

export interface InactivityPolicy {
  inactivity: { enabled: boolean; timeoutSeconds: number; breakReasons: { code: string; label: string }[]; keepIdleInSession: boolean };
  heartbeat: { intervalSeconds: number };
  idleClockOut: { enabled: boolean; thresholdSeconds: number };
}

export interface InactivityPeriod {
  id: number;
  employeeId: number;
  startedAt: number;
  endedAt: number | null;
  final_status: string;
  request_status: string | null;
  request_reason: string | null;
  request_code: string | null;
  idempotencyKey?: string | null;
}

export interface RegRequest {
  id: number;
  employeeId: number;
  request_type: string;
  date: string;
  break_periods: { start: string; end: string }[];
  status: 'pending' | 'approved' | 'rejected';
  reason: string;
  created_at: string;
  approved_at: string | null;
}

export interface Device {
  id: number;
  name: string;
  ip: string;
  port: number;
  deviceType: 'in' | 'out';
  isPrimary: boolean;
}

export interface Punch {
  employeeId: number;
  at: number;
  deviceType: 'in' | 'out';
  deviceName: string;
}

export interface RefreshRecord {
  employeeId: number;
  family: string;
  expiresAt: number;
  usedAt: number | null;
}

export interface Tenant {
  id: string;
  name: string;
  employees: Employee[];
  shifts: Shift[];
  holidays: { date: string; name: string }[];
  sessions: Session[];
  tasks: Task[];
  projects: Project[];
  config: TrackingConfig;
  policy: InactivityPolicy;
  periods: InactivityPeriod[];
  regRequests: RegRequest[];
  regularizationEnabled: boolean;
  devices: Device[];
  punches: Punch[];
  refreshTokens: Map<string, RefreshRecord>;
  revokedFamilies: Set<string>;
}

export interface Fault {
  method: string | null;
  path: string; // exact path, or a prefix ending in "*"
  status: number | null;
  delayMs: number;
  drop: boolean;
  remaining: number; // calls left to fail
  until: number | null; // or: fail every matching call until this time (ms)
  body: Record<string, unknown> | null;
  text: string | null; // a body that is not JSON
  afterHandling: boolean; // the call takes effect; only its answer is delayed or lost
}

export interface StoredObject {
  tenant: string;
  employeeId: number;
  key: string;
  bytes: Buffer | null;
  contentType: string | null;
  presignedAt: number;
  expiresAt: number;
  uploadedAt: number | null;
  confirmed: Record<string, unknown> | null;
}

// Everything the agent sent, kept for tests and demos to read back.
export interface Received {
  clockIns: Record<string, unknown>[];
  clockOuts: Record<string, unknown>[];
  keepAlives: Record<string, unknown>[];
  activitySamples: Record<string, unknown>[];
  appUsage: Record<string, unknown>[];
  violations: Record<string, unknown>[];
  directScreenshots: Record<string, unknown>[];
  screenshotConfirms: Record<string, unknown>[];
  inactivityPeriods: Record<string, unknown>[];
  forgotPassword: Record<string, unknown>[];
  timerCalls: Record<string, unknown>[];
}

export interface RuntimeSettings extends SimOptions {
  presignMode: 's3' | 'direct' | 'none';
  // Which clock-outs a device that does not own the open session is refused: only automatic
  // ones (those that carry a "reason"), or every one.
  foreignClockOut: 'automatic' | 'all';
  ipBlocked: boolean;
  update: { minVersion: string | null; latestVersion: string; forceUpdate: boolean; downloadUrl: string; notes: string; message: string | null };
  wrongApp: { variant: string; requiredAppName: string; downloadUrl: string | null; message: string | null } | null;
  alertOverride: Record<string, unknown> | null;
  outageUntil: number; // until then every service call loses its connection, as if the service were down
  updaterManifest: Record<string, unknown> | null; // what the desktop updater's endpoint offers
}

// The first answer to an item sent with its key (idempotency.ts).
export interface KeyedAnswer {
  at: number;
  answer: unknown;
}

export interface State {
  seq: number;
  tenants: Map<string, Tenant>;
  settings: RuntimeSettings;
  faults: Fault[];
  objects: Map<string, StoredObject>;
  uploads: Map<string, { bytes: Buffer; type: string }>; // task attachments by file path
  updateFiles: Map<string, Buffer>; // packages the updater manifest may point to
  received: Received;
  itemKeys: Map<string, KeyedAnswer>; // the keys of items stored once (idempotency.ts)
  journal: { at: string; method: string; path: string; status: number; agentId: string | null; tenant: string | null; authorized: boolean }[];
}

export const DEMO_PASSWORD = 'Pelmo#2026';
export const FIRST_LOGIN_PASSWORD = 'Welcome#2026';
export const TWO_FACTOR_CODE = '123456';
export const BACKUP_CODE = '24681357';

export function hashPassword(password: string): { salt: Buffer; hash: Buffer } {
  const salt = randomBytes(16);
  return { salt, hash: scryptSync(password, salt, 32, { N: 1024 }) };
}

export function checkPassword(stored: { salt: Buffer; hash: Buffer }, password: string): boolean {
  const hash = scryptSync(password, stored.salt, 32, { N: 1024 });
  return timingSafeEqual(hash, stored.hash);
}

export const defaultConfig = (): TrackingConfig => ({
  clockInEnabled: true,
  screenshot: { enabled: true, intervalSeconds: 300 },
  appUsage: { enabled: true },
  idleIntegrity: { enabled: false },
  blockedApps: [],
  blockedDomains: [],
});

export const defaultPolicy = (): InactivityPolicy => ({
  inactivity: {
    enabled: true,
    timeoutSeconds: 300,
    breakReasons: [
      { code: 'meeting', label: 'Meeting' },
      { code: 'client_call', label: 'Client call' },
      { code: 'training', label: 'Training' },
    ],
    keepIdleInSession: false,
  },
  heartbeat: { intervalSeconds: 300 },
  idleClockOut: { enabled: true, thresholdSeconds: 600 },
});

export function emptyReceived(): Received {
  return {
    clockIns: [],
    clockOuts: [],
    keepAlives: [],
    activitySamples: [],
    appUsage: [],
    violations: [],
    directScreenshots: [],
    screenshotConfirms: [],
    inactivityPeriods: [],
    forgotPassword: [],
    timerCalls: [],
  };
}

export function nextId(state: State): number {
  return ++state.seq;
}

interface PersonSeed {
  first: string;
  last: string;
  email: string;
  code: string;
  roles: string[];
  password: string;
  twoFactor?: boolean;
  mustReset?: boolean;
  shift: number | null;
}

const PEOPLE: PersonSeed[] = [
  { first: 'Alex', last: 'Morgan', email: 'alex@demo.test', code: 'EMP-001', roles: ['Employee'], password: DEMO_PASSWORD, shift: 1 },
  { first: 'Priya', last: 'Shah', email: 'priya@demo.test', code: 'EMP-002', roles: ['HR Manager'], password: DEMO_PASSWORD, shift: 1 },
  { first: 'Sam', last: 'Lee', email: 'sam@demo.test', code: 'EMP-003', roles: ['IT Admin'], password: DEMO_PASSWORD, twoFactor: true, shift: 1 },
  { first: 'Jordan', last: 'Diaz', email: 'jordan@demo.test', code: 'EMP-004', roles: ['Employee'], password: FIRST_LOGIN_PASSWORD, mustReset: true, shift: 1 },
  { first: 'Mei', last: 'Tan', email: 'mei@demo.test', code: 'EMP-005', roles: ['Employee'], password: DEMO_PASSWORD, shift: 1 },
  { first: 'Omar', last: 'Haddad', email: 'omar@demo.test', code: 'EMP-006', roles: ['Employee'], password: DEMO_PASSWORD, shift: 2 },
];

function seedTenant(state: State, now: number): Tenant {
  const employees: Employee[] = PEOPLE.map((p, i) => ({
    id: i + 1,
    userId: 1000 + i + 1,
    first_name: p.first,
    last_name: p.last,
    email: p.email,
    mobile: `+1555010000${i + 1}`,
    employee_code: p.code,
    status: 'active',
    roleNames: p.roles,
    password: hashPassword(p.password),
    twoFactor: p.twoFactor ? { code: TWO_FACTOR_CODE, backupCodes: [BACKUP_CODE] } : null,
    mustResetPassword: !!p.mustReset,
    shiftId: p.shift,
    tokenVersion: 0,
  }));
  const today = parseLocalDate(localDate(now))!;
  const year = new Date(now).getFullYear();
  const t: Tenant = {
    id: 'demo',
    name: 'Demo Company',
    employees,
    shifts: [
      { id: 1, name: 'General', start_time: '09:00:00', end_time: '17:30:00', break_minutes: 30, working_days: [1, 2, 3, 4, 5] },
      { id: 2, name: 'Night', start_time: '22:00:00', end_time: '06:00:00', break_minutes: 30, working_days: [1, 2, 3, 4, 5] },
    ],
    holidays: [
      { date: `${year}-01-01`, name: "New Year's Day" },
      { date: `${year}-12-25`, name: 'Christmas Day' },
    ],
    sessions: [],
    tasks: [],
    projects: [],
    config: defaultConfig(),
    policy: defaultPolicy(),
    periods: [],
    regRequests: [],
    regularizationEnabled: true,
    devices: [
      { id: nextId(state), name: 'Main Gate Scanner', ip: '192.168.1.100', port: 4370, deviceType: 'in', isPrimary: true },
      { id: nextId(state), name: 'Back Door Scanner', ip: '192.168.1.101', port: 4370, deviceType: 'out', isPrimary: true },
    ],
    punches: [],
    refreshTokens: new Map(),
    revokedFamilies: new Set(),
  };

  // The main demo user's earlier working days of this week, so the week view has something to show.
  const weekday = new Date(today).getDay();
  const monday = addDays(today, -((weekday + 6) % 7));
  for (let day = monday; day < today; day = addDays(day, 1)) {
    const dow = new Date(day).getDay();
    if (dow === 0 || dow === 6) continue;
    const start = atLocalTime(day, '08:56:00');
    const end = atLocalTime(day, '17:34:00');
    t.sessions.push({ id: nextId(state), employeeId: 1, clockIn: start, clockOut: end, closeReason: 'manual', agentId: null, source: 'web', lastKeepAliveAt: end, abandoned: false, idleSecondsAtClose: null });
  }

  t.projects = [
    {
      id: 1,
      name: 'Website Revamp',
      key: 'WEB',
      members: [
        { employeeId: 2, role: 'owner' },
        { employeeId: 5, role: 'lead' },
        { employeeId: 1, role: 'member' },
      ],
      externals: [{ id: 9001, first_name: 'Dana', last_name: 'Brooks', label_suffix: 'Agency' }],
      columns: [
        { id: 11, name: 'To Do', is_done_column: false },
        { id: 12, name: 'In Progress', is_done_column: false },
        { id: 13, name: 'Review', is_done_column: false },
        { id: 14, name: 'Done', is_done_column: true },
      ],
    },
    {
      id: 2,
      name: 'Mobile App',
      key: 'MOB',
      members: [
        { employeeId: 2, role: 'owner' },
        { employeeId: 6, role: 'member' },
      ],
      externals: [],
      columns: [
        { id: 21, name: 'Backlog', is_done_column: false },
        { id: 22, name: 'Shipped', is_done_column: true },
      ],
    },
  ];

  const created = iso(addDays(today, -7));
  const dueIn = (days: number) => localDate(addDays(today, days));
  const task = (over: Partial<Task> & Pick<Task, 'id' | 'title'>): Task => ({
    description: '',
    status: 'todo',
    priority: 'medium',
    due_date: null,
    start_date: null,
    created_at: created,
    project_id: null,
    milestone_name: null,
    column_id: null,
    assignee_id: 1,
    assignee_type: 'employee',
    created_by: 1,
    reporter_id: 1,
    requires_approval: false,
    dependencies: [],
    time_entries: [],
    comments: [],
    attachments: [],
    links: [],
    activity: [{ id: nextId(state), employee_id: over.created_by ?? 1, action: 'created', field: null, old_value: null, new_value: null, created_at: created }],
    ...over,
  });
  t.tasks = [
    task({ id: 101, title: 'Prepare weekly status report', description: '<p>Summarise the week for the <strong>Friday</strong> sync.</p>', priority: 'high', due_date: dueIn(0), created_by: 2, reporter_id: 2 }),
    task({
      id: 102,
      title: 'Update onboarding checklist',
      status: 'in_progress',
      due_date: dueIn(3),
      comments: [{ id: nextId(state), employee_id: 2, content: 'Please add the laptop setup step.', created_at: created }],
      links: [{ id: nextId(state), employee_id: 2, url: 'https://intranet.demo.test/onboarding', title: 'Onboarding wiki' }],
      time_entries: [
        { id: nextId(state), employee_id: 1, started_at: iso(atLocalTime(addDays(today, -1), '10:00:00')), ended_at: iso(atLocalTime(addDays(today, -1), '10:45:00')), duration_minutes: 45, source: 'desktop' },
      ],
    }),
    task({ id: 103, title: 'Review expense claims', assignee_id: 5, due_date: dueIn(-1) }),
    task({ id: 104, title: 'Submit timesheet corrections', status: 'in_review', requires_approval: true, created_by: 2, reporter_id: 2 }),
    task({ id: 105, title: 'Archive old tickets', status: 'done', priority: 'low' }),
    task({ id: 201, title: 'Design landing page hero', project_id: 1, column_id: 12, status: 'in_progress', milestone_name: 'Launch', created_by: 2, reporter_id: 2, start_date: dueIn(-2), due_date: dueIn(5) }),
    task({ id: 202, title: 'Fix footer links', project_id: 1, column_id: 11, dependencies: [201], created_by: 2, reporter_id: 2 }),
    task({ id: 203, title: 'Write release notes', project_id: 1, column_id: 11, assignee_id: 5, created_by: 1, reporter_id: 1 }),
    task({ id: 204, title: 'Store screenshots', project_id: 2, column_id: 21, assignee_id: 6, created_by: 2, reporter_id: 2 }),
  ];
  return t;
}

export function seedState(options: SimOptions, now = Date.now()): State {
  const state: State = {
    seq: 10_000,
    tenants: new Map(),
    settings: {
      ...options,
      presignMode: 's3',
      foreignClockOut: 'automatic',
      ipBlocked: false,
      update: { minVersion: null, latestVersion: '1.0.20', forceUpdate: false, downloadUrl: '', notes: '', message: null },
      wrongApp: null,
      alertOverride: null,
      outageUntil: 0,
      updaterManifest: null,
    },
    faults: [],
    objects: new Map(),
    uploads: new Map(),
    updateFiles: new Map(),
    received: emptyReceived(),
    itemKeys: new Map(),
    journal: [],
  };
  const demo = seedTenant(state, now);
  state.tenants.set(demo.id, demo);
  return state;
}

export function employeeByLogin(t: Tenant, identifier: string): Employee | undefined {
  const id = identifier.trim().toLowerCase();
  return t.employees.find((e) => e.email.toLowerCase() === id || e.mobile === id || e.employee_code.toLowerCase() === id);
}

export const fullName = (e: Employee | undefined) => (e ? `${e.first_name} ${e.last_name}` : '');
