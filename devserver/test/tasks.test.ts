import { beforeEach, describe, expect, it } from 'vitest';
import { withSim } from './sim.js';

const sim = withSim();
let token: string;
beforeEach(async () => {
  token = (await sim.login()).accessToken;
});

const get = (path: string, t = token) => sim.call(path, { token: t });
const post = (path: string, body?: unknown, t = token) => sim.call(path, { token: t, method: 'POST', body });
const patch = (path: string, body: unknown, t = token) => sim.call(path, { token: t, method: 'PATCH', body });
const ids = (r: { body: { data: { id: number }[] } }) => r.body.data.map((x) => x.id);

describe('task lists', () => {
  it.each([
    { path: '/tasks?tab=my&limit=200', expected: [101, 102, 104, 105] },
    { path: '/tasks?tab=assigned&limit=200', expected: [103] },
    { path: '/tasks/project-tasks?tab=my&limit=200', expected: [201, 202] },
    { path: '/tasks/project-tasks?tab=assigned&limit=200', expected: [203] },
  ])('$path', async ({ path, expected }) => {
    const r = await get(path);
    expect(r.status).toBe(200);
    expect(ids(r)).toEqual(expected);
  });

  it.each(['/tasks?tab=mine', '/tasks?tab=my&limit=0', '/tasks?tab=my&limit=ten'])('refuses %s', async (path) => {
    expect((await get(path)).status).toBe(400);
  });

  it('carries the fields the task views read', async () => {
    const task = (await get('/tasks/202')).body.data;
    expect(task).toMatchObject({
      id: 202,
      project_id: 1,
      project_name: 'Website Revamp',
      column_name: 'To Do',
      is_done_column: false,
      assignee_id: 1,
      assigned_first_name: 'Alex',
      viewer_employee_id: 1,
      viewer_project_role: 'member',
      created_first_name: 'Priya',
      has_pending_dependencies: true,
      dependencies: [{ id: 201, depends_on_is_done: false, depends_on_title: 'Design landing page hero', depends_on_column_name: 'In Progress' }],
    });
    const withHistory = (await get('/tasks/102')).body.data;
    expect(withHistory.my_tracked_minutes).toBe(45);
    expect(withHistory.comments[0]).toMatchObject({ first_name: 'Priya', content: expect.any(String) });
    expect(withHistory.links[0]).toMatchObject({ url: expect.any(String), title: 'Onboarding wiki', first_name: 'Priya' });
  });

  it('hides tasks of projects the viewer is not in', async () => {
    expect((await get('/tasks/204')).status).toBe(404);
    expect((await get('/projects/2/columns')).body.code).toBe('PERMISSION_DENIED');
    expect((await get('/projects')).body.data).toEqual([{ id: 1, name: 'Website Revamp', key: 'WEB', role: 'member' }]);
  });

  it('lists employees, project columns and assignables', async () => {
    const employees = (await get('/employees?limit=200&status=active')).body.data.employees;
    expect(employees[0]).toEqual(expect.objectContaining({ id: 1, first_name: 'Alex', last_name: 'Morgan', employee_code: 'EMP-001' }));
    expect((await get('/projects/1/columns')).body.data.map((c: { is_done_column: boolean }) => c.is_done_column)).toEqual([false, false, false, true]);
    const people = (await get('/projects/1/assignables')).body.data;
    expect(people.map((p: { type: string }) => p.type)).toEqual(['employee', 'employee', 'employee', 'external_share']);
  });
});

describe('timers', () => {
  it('runs one timer at a time and reports it as the active timer', async () => {
    expect((await get('/tasks/me/active-timer')).body.data).toBeNull();
    expect((await post('/tasks/101/time-entries/start')).status).toBe(200);
    expect((await post('/tasks/201/time-entries/start')).status).toBe(200);
    const active = await get('/tasks/me/active-timer');
    expect(active.body.data).toMatchObject({ task_id: 201, is_project_task: true, started_at: expect.stringMatching(/Z$/) });
    expect(active.headers.get('date')).toBeTruthy();
    const first = (await get('/tasks/101')).body.data.time_entries;
    expect(first).toEqual([expect.objectContaining({ ended_at: expect.any(String), employee_id: 1, first_name: 'Alex' })]);
    expect((await post('/tasks/201/time-entries/stop')).status).toBe(200);
    expect((await get('/tasks/me/active-timer')).body.data).toBeNull();
    const again = await post('/tasks/201/time-entries/stop');
    expect(again.body.code).toBe('NO_ACTIVE_TIMER');
  });

  it.each([
    { why: 'someone else’s task', id: 103, code: 'NOT_ASSIGNEE', message: 'Only the assignee can track time on this task.' },
    { why: 'a task with pending dependencies', id: 202, code: 'DEPENDENCIES_PENDING', message: 'You cannot start this task because some dependent tasks are still pending.' },
    { why: 'a finished task', id: 105, code: 'TASK_CLOSED', message: expect.any(String) },
    { why: 'a task that does not exist', id: 999, code: 'TASK_NOT_FOUND', message: 'Task not found' },
  ])('refuses to start $why', async ({ id, code, message }) => {
    const r = await post(`/tasks/${id}/time-entries/start`);
    expect(r.body).toMatchObject({ code, message });
  });

  it('stops a running timer when its task is marked done', async () => {
    await post('/tasks/102/time-entries/start');
    expect((await patch('/tasks/102', { status: 'done' })).body.data.status).toBe('done');
    expect((await get('/tasks/me/active-timer')).body.data).toBeNull();
  });
});

describe('changing tasks', () => {
  it('sends a done task that needs sign-off to review, and withdraws it', async () => {
    await patch('/tasks/104', { status: 'in_progress' });
    expect((await patch('/tasks/104', { status: 'done' })).body.data.status).toBe('in_review');
    expect((await post('/tasks/104/approval/withdraw')).body.data.status).toBe('in_progress');
    expect((await post('/tasks/104/approval/withdraw')).body.code).toBe('NOT_IN_REVIEW');
  });

  it('lets the assignee change the status but not the title of someone else’s task', async () => {
    expect((await patch('/tasks/101', { status: 'done' })).body.data.status).toBe('done');
    const r = await patch('/tasks/101', { title: 'Mine now' });
    expect(r.status).toBe(403);
    expect(r.body.code).toBe('PERMISSION_DENIED');
  });

  it('edits, records activity, and checks dates and titles', async () => {
    const r = await patch('/tasks/102', { title: 'Onboarding checklist v2', priority: 'urgent', dueDate: null });
    expect(r.body.data).toMatchObject({ title: 'Onboarding checklist v2', priority: 'urgent', due_date: null });
    const changes = r.body.data.activity.filter((a: { action: string }) => a.action === 'updated').map((a: { field: string; new_value: string | null }) => [a.field, a.new_value]);
    expect(changes).toEqual([
      ['title', 'Onboarding checklist v2'],
      ['priority', 'urgent'],
      ['due_date', null],
    ]);
    for (const body of [{ title: '  ' }, { startDate: '2026-12-20', dueDate: '2026-12-10' }, { dueDate: 'soon' }, { priority: 'whenever' }, {}]) {
      expect((await patch('/tasks/102', body)).status, JSON.stringify(body)).toBe(400);
    }
  });

  it('reassigns a project task only to the project’s people, external shares included', async () => {
    const priya = (await sim.login('priya@demo.test')).accessToken;
    expect((await patch('/tasks/201', { assignedTo: 9001 }, priya)).body.data).toMatchObject({ assignee_id: 9001, assignee_type: 'external_share', assigned_first_name: 'Dana' });
    expect((await patch('/tasks/201', { assignedTo: 5 }, priya)).body.data).toMatchObject({ assignee_id: 5, assignee_type: 'employee', assigned_first_name: 'Mei' });
    expect((await patch('/tasks/201', { assignedTo: 6 }, priya)).body.code).toBe('UNKNOWN_ASSIGNEE');
  });

  it('takes the edit form’s nulls for absent fields without clearing the priority', async () => {
    const r = await patch('/tasks/102', { title: 'Checklist', description: null, priority: null, dueDate: null });
    expect(r.body.data).toMatchObject({ title: 'Checklist', description: '', priority: 'medium', due_date: null });
  });

  it('moves a project task between columns and keeps its status in step', async () => {
    const r = await patch('/projects/1/tasks/201', { columnId: 14 });
    expect(r.body.data).toMatchObject({ column_id: 14, status: 'done', is_done_column: true });
    expect((await patch('/projects/1/tasks/201', { columnId: 21 })).body.code).toBe('UNKNOWN_COLUMN');
    expect((await patch('/projects/2/tasks/201', { columnId: 11 })).status).toBe(404);
  });

  it('creates plain and project tasks', async () => {
    const plain = await post('/tasks', { title: 'Book travel', priority: 'low', dueDate: '2026-12-30', assignedTo: 5 });
    expect(plain.status).toBe(201);
    expect(plain.body.data).toMatchObject({ title: 'Book travel', assignee_id: 5, created_by: 1 });
    const project = await post('/projects/1/tasks', { title: 'Hero copy', columnId: 12, assigneeId: 9001, assigneeType: 'external_share' });
    expect(project.body.data).toMatchObject({ project_id: 1, column_id: 12, status: 'in_progress', assigned_first_name: 'Dana', assignee_type: 'external_share' });
    expect((await post('/projects/1/tasks', { title: 'Hero copy', assigneeId: 6 })).body.code).toBe('UNKNOWN_ASSIGNEE');
    expect((await post('/projects/2/tasks', { title: 'Not my project' })).status).toBe(403);
    expect((await post('/tasks', { description: 'no title' })).status).toBe(400);
  });

  it('deletes only what the viewer may manage', async () => {
    expect((await sim.call('/tasks/101', { token, method: 'DELETE' })).status).toBe(403);
    expect((await sim.call('/tasks/102', { token, method: 'DELETE' })).status).toBe(200);
    expect((await get('/tasks/102')).status).toBe(404);
  });
});

describe('comments and attachments', () => {
  it.each(['/tasks/201', '/projects/1/tasks/201'])('comments on %s; only the author edits or deletes', async (base) => {
    const c = await post(`${base}/comments`, { content: 'Looks good' });
    expect(c.status).toBe(201);
    const id = c.body.data.id;
    expect((await patch(`${base}/comments/${id}`, { content: 'Looks great' })).body.data.content).toBe('Looks great');
    const priya = (await sim.login('priya@demo.test')).accessToken;
    expect((await patch(`${base}/comments/${id}`, { content: 'Hijack' }, priya)).status).toBe(403);
    expect((await post(`${base}/comments`, { content: '' })).status).toBe(400);
    expect((await sim.call(`${base}/comments/${id}`, { token, method: 'DELETE' })).status).toBe(200);
    expect((await get('/tasks/201')).body.data.comments).toEqual([]);
  });

  it('takes a multipart upload in the part "file" and serves it back', async () => {
    const form = new FormData();
    form.append('file', new Blob([new Uint8Array([37, 80, 68, 70])], { type: 'application/pdf' }), 'spec sheet.pdf');
    const res = await fetch(`${sim.base}/api/v1/tasks/102/attachments`, { method: 'POST', headers: { authorization: `Bearer ${token}`, 'x-tenant-id': 'demo' }, body: form });
    expect(res.status).toBe(201);
    const { data } = await res.json();
    expect(data).toMatchObject({ file_name: 'spec sheet.pdf', mime_type: 'application/pdf', file_size: 4, first_name: 'Alex', file_path: expect.stringMatching(/^\/uploads\//) });
    const file = await fetch(`${sim.base}${data.file_path}`);
    expect(Buffer.from(await file.arrayBuffer())).toEqual(Buffer.from('%PDF'));
    const page = new FormData();
    page.append('file', new Blob(['<script>alert(1)</script>'], { type: 'text/html' }), 'x.html');
    const up = await fetch(`${sim.base}/api/v1/tasks/102/attachments`, { method: 'POST', headers: { authorization: `Bearer ${token}`, 'x-tenant-id': 'demo' }, body: page });
    const served = await fetch(`${sim.base}${(await up.json()).data.file_path}`);
    expect(served.headers.get('content-type')).toBe('application/octet-stream');
    expect(served.headers.get('content-disposition')).toBe('attachment');
    const notMultipart = await post('/tasks/102/attachments', { file: 'x' });
    expect(notMultipart.body.code).toBe('MULTIPART_REQUIRED');
  });
});
