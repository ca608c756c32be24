import type { FastifyInstance, FastifyRequest } from 'fastify';
import type { Ctx } from './context.js';
import { me, sender } from './auth.js';
import { badRequest, forbidden, notFound } from './errors.js';
import { nextId, type Employee, type Project, type Task, type Tenant } from './state.js';
import { iso, parseLocalDate } from './time.js';

const T = '/api/v1/tasks';
const INLINE_TYPES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'application/pdf', 'text/plain']);

const projectOf = (t: Tenant, task: Task) => (task.project_id === null ? null : (t.projects.find((p) => p.id === task.project_id) ?? null));
const roleIn = (p: Project | null, e: Employee) => p?.members.find((m) => m.employeeId === e.id)?.role ?? null;
const person = (t: Tenant, id: number | null) => (id === null ? undefined : t.employees.find((e) => e.id === id));

function canSee(t: Tenant, task: Task, e: Employee) {
  const p = projectOf(t, task);
  if (p) return roleIn(p, e) !== null;
  return task.assignee_id === e.id || task.created_by === e.id || task.reporter_id === e.id;
}

function canManage(t: Tenant, task: Task, e: Employee) {
  const role = roleIn(projectOf(t, task), e);
  return task.created_by === e.id || task.reporter_id === e.id || role === 'owner' || role === 'admin' || role === 'lead';
}

const names = (t: Tenant, id: number) => {
  const p = person(t, id);
  return { first_name: p?.first_name ?? null, last_name: p?.last_name ?? null };
};

function assigneeNames(t: Tenant, task: Task) {
  if (task.assignee_type === 'external_share') {
    const x = projectOf(t, task)?.externals.find((e) => e.id === task.assignee_id);
    return { assigned_first_name: x?.first_name ?? null, assigned_last_name: x?.last_name ?? null };
  }
  const p = person(t, task.assignee_id);
  return { assigned_first_name: p?.first_name ?? null, assigned_last_name: p?.last_name ?? null };
}

const minutes = (entries: Task['time_entries']) => entries.reduce((sum, x) => sum + x.duration_minutes, 0);

export function taskView(t: Tenant, task: Task, viewer: Employee) {
  const p = projectOf(t, task);
  const column = p?.columns.find((c) => c.id === task.column_id) ?? null;
  const deps = task.dependencies.map((id) => {
    const d = t.tasks.find((x) => x.id === id);
    const dp = d && projectOf(t, d);
    return {
      id,
      depends_on_is_done: !d || d.status === 'done',
      depends_on_task_number: d ? `${dp?.key ?? 'T'}-${d.id}` : null,
      depends_on_title: d?.title ?? null,
      depends_on_column_name: (d && dp?.columns.find((c) => c.id === d.column_id)?.name) ?? null,
    };
  });
  const creator = person(t, task.created_by);
  return {
    id: task.id,
    task_number: `${p?.key ?? 'T'}-${task.id}`,
    title: task.title,
    description: task.description,
    status: task.status,
    priority: task.priority,
    due_date: task.due_date,
    start_date: task.start_date,
    created_at: task.created_at,
    project_id: task.project_id,
    project_name: p?.name ?? null,
    milestone_name: task.milestone_name,
    column_id: task.column_id,
    column_name: column?.name ?? null,
    is_done_column: column?.is_done_column ?? false,
    ...assigneeNames(t, task),
    assignee_id: task.assignee_id,
    assigned_to: task.assignee_id,
    assignee_type: task.assignee_type,
    requires_approval: task.requires_approval,
    my_tracked_minutes: minutes(task.time_entries.filter((x) => x.employee_id === viewer.id)),
    total_tracked_minutes: minutes(task.time_entries),
    viewer_employee_id: viewer.id,
    created_by: task.created_by,
    reporter_id: task.reporter_id,
    viewer_project_role: roleIn(p, viewer),
    created_first_name: creator?.first_name ?? null,
    created_last_name: creator?.last_name ?? null,
    has_pending_dependencies: deps.some((d) => !d.depends_on_is_done),
    dependencies: deps,
    time_entries: task.time_entries.map((x) => ({ ...x, ...names(t, x.employee_id) })),
    comments: task.comments.map((c) => ({ ...c, ...names(t, c.employee_id) })),
    attachments: task.attachments.map((a) => ({ ...a, first_name: names(t, a.employee_id).first_name })),
    links: task.links.map((l) => ({ ...l, first_name: names(t, l.employee_id).first_name })),
    activity: task.activity.map((a) => ({ ...a, first_name: names(t, a.employee_id).first_name })),
  };
}

function findTask(t: Tenant, e: Employee, params: Record<string, string>): Task {
  const id = /^\d+$/.test(params.id ?? '') ? Number(params.id) : NaN;
  const task = t.tasks.find((x) => x.id === id);
  if (!task || !canSee(t, task, e)) throw notFound('Task not found', 'TASK_NOT_FOUND');
  if (params.project !== undefined && String(task.project_id) !== params.project) throw notFound('Task not found', 'TASK_NOT_FOUND');
  return task;
}

function findProject(t: Tenant, e: Employee, id: string): Project {
  const p = t.projects.find((x) => String(x.id) === id);
  if (!p) throw notFound('Project not found', 'PROJECT_NOT_FOUND');
  if (roleIn(p, e) === null) throw forbidden('You do not have permission to view this project');
  return p;
}

function tab(req: FastifyRequest): { tab: 'my' | 'assigned'; limit: number } {
  const q = req.query as Record<string, string | undefined>;
  const which = q.tab ?? 'my';
  if (which !== 'my' && which !== 'assigned') throw badRequest('tab must be "my" or "assigned"');
  const limit = q.limit === undefined ? 50 : Number(q.limit);
  if (!Number.isInteger(limit) || limit < 1 || limit > 500) throw badRequest('limit must be a whole number from 1 to 500');
  return { tab: which, limit };
}

const inTab = (task: Task, e: Employee, which: 'my' | 'assigned') => (which === 'my' ? task.assignee_id === e.id && task.assignee_type === 'employee' : task.created_by === e.id && task.assignee_id !== e.id);

const runningEntry = (t: Tenant, e: Employee) => {
  for (const task of t.tasks) {
    const entry = task.time_entries.find((x) => x.employee_id === e.id && x.ended_at === null);
    if (entry) return { task, entry };
  }
  return null;
};

function stopEntry(entry: Task['time_entries'][number], now: number) {
  entry.ended_at = iso(now);
  entry.duration_minutes = Math.max(0, Math.round((now - Date.parse(entry.started_at)) / 60_000));
}

function log(state: Ctx['state'], task: Task, e: Employee, field: string, oldValue: unknown, newValue: unknown) {
  const text = (v: unknown) => (v === null || v === undefined || v === '' ? null : String(v));
  if (text(oldValue) === text(newValue)) return;
  task.activity.push({ id: nextId(state), employee_id: e.id, action: 'updated', field, old_value: text(oldValue), new_value: text(newValue), created_at: iso(Date.now()) });
}

function columnForStatus(p: Project, status: Task['status']) {
  if (status === 'done') return p.columns.find((c) => c.is_done_column) ?? p.columns[p.columns.length - 1];
  const open = p.columns.filter((c) => !c.is_done_column);
  return status === 'todo' ? open[0] : (open[1] ?? open[0]);
}

function statusForColumn(p: Project, columnId: number): Task['status'] {
  const open = p.columns.filter((c) => !c.is_done_column);
  if (p.columns.find((c) => c.id === columnId)?.is_done_column) return 'done';
  return open[0]?.id === columnId ? 'todo' : 'in_progress';
}

function checkDates(start: string | null, due: string | null) {
  for (const d of [start, due]) if (d !== null && parseLocalDate(d) === null) throw badRequest('Dates must be written YYYY-MM-DD');
  if (start !== null && due !== null && start > due) throw badRequest('The start date cannot be after the due date.');
}

const dateOrNull = { type: ['string', 'null'] } as const;
const idOrNull = { type: ['integer', 'string', 'null'] } as const;
const priority = { type: 'string', enum: ['low', 'medium', 'high', 'urgent'] } as const;
const content = { type: 'object', required: ['content'], properties: { content: { type: 'string', minLength: 1, maxLength: 10_000 } } } as const;

function resolveEmployee(t: Tenant, id: unknown): Employee {
  const e = t.employees.find((x) => String(x.id) === String(id) && x.status === 'active');
  if (!e) throw badRequest('Unknown assignee', 'UNKNOWN_ASSIGNEE');
  return e;
}

export function registerTasks(app: FastifyInstance, ctx: Ctx) {
  const list = (project: boolean) => async (req: FastifyRequest) => {
    const { tenant, employee } = me(req);
    const { tab: which, limit } = tab(req);
    const tasks = tenant.tasks.filter((x) => (x.project_id !== null) === project && canSee(tenant, x, employee) && inTab(x, employee, which));
    return { success: true, data: tasks.slice(0, limit).map((x) => taskView(tenant, x, employee)) };
  };
  app.get(T, list(false));
  app.get(`${T}/project-tasks`, list(true));

  app.get(`${T}/me/active-timer`, async (req) => {
    const { tenant, employee } = me(req);
    const run = runningEntry(tenant, employee);
    return {
      success: true,
      data: run && { task_id: run.task.id, title: run.task.title, started_at: run.entry.started_at, entry_id: run.entry.id, is_project_task: run.task.project_id !== null },
    };
  });

  app.post(
    T,
    {
      schema: { body: { type: 'object', required: ['title'], properties: { title: { type: 'string' }, description: { type: ['string', 'null'] }, priority, dueDate: dateOrNull, assignedTo: idOrNull } } },
    },
    async (req, reply) => {
      const { tenant, employee } = me(req);
      const b = req.body as { title: string; description?: string | null; priority?: Task['priority']; dueDate?: string | null; assignedTo?: unknown };
      if (!b.title.trim()) throw badRequest('A task needs a title.');
      checkDates(null, b.dueDate ?? null);
      const assignee = b.assignedTo === undefined || b.assignedTo === null ? employee : resolveEmployee(tenant, b.assignedTo);
      const task = newTask(ctx, employee, { title: b.title.trim(), description: b.description ?? '', priority: b.priority ?? 'medium', due_date: b.dueDate ?? null, assignee_id: assignee.id });
      tenant.tasks.push(task);
      return reply.code(201).send({ success: true, data: taskView(tenant, task, employee) });
    },
  );

  app.post(
    '/api/v1/projects/:project/tasks',
    {
      schema: {
        body: {
          type: 'object',
          required: ['title'],
          properties: {
            title: { type: 'string' },
            description: { type: ['string', 'null'] },
            columnId: idOrNull,
            priority,
            startDate: dateOrNull,
            dueDate: dateOrNull,
            assigneeId: idOrNull,
            assigneeType: { type: ['string', 'null'], enum: ['employee', 'external_share', null] },
          },
        },
      },
    },
    async (req, reply) => {
      const { tenant, employee } = me(req);
      const p = findProject(tenant, employee, (req.params as Record<string, string>).project);
      const b = req.body as {
        title: string;
        description?: string | null;
        columnId?: unknown;
        priority?: Task['priority'];
        startDate?: string | null;
        dueDate?: string | null;
        assigneeId?: unknown;
        assigneeType?: string | null;
      };
      if (!b.title.trim()) throw badRequest('A task needs a title.');
      checkDates(b.startDate ?? null, b.dueDate ?? null);
      const column = b.columnId === undefined || b.columnId === null ? (p.columns.find((c) => !c.is_done_column) ?? p.columns[0]) : p.columns.find((c) => String(c.id) === String(b.columnId));
      if (!column) throw badRequest('That column is not part of this project', 'UNKNOWN_COLUMN');
      const type = b.assigneeType ?? 'employee';
      let assigneeId = employee.id;
      if (b.assigneeId !== undefined && b.assigneeId !== null) {
        const ok = type === 'external_share' ? p.externals.some((x) => String(x.id) === String(b.assigneeId)) : p.members.some((m) => String(m.employeeId) === String(b.assigneeId));
        if (!ok) throw badRequest('The assignee is not a member of this project', 'UNKNOWN_ASSIGNEE');
        assigneeId = Number(b.assigneeId);
      }
      const task = newTask(ctx, employee, {
        title: b.title.trim(),
        description: b.description ?? '',
        priority: b.priority ?? 'medium',
        start_date: b.startDate ?? null,
        due_date: b.dueDate ?? null,
        project_id: p.id,
        column_id: column.id,
        status: statusForColumn(p, column.id),
        assignee_id: assigneeId,
        assignee_type: type,
      });
      tenant.tasks.push(task);
      return reply.code(201).send({ success: true, data: taskView(tenant, task, employee) });
    },
  );

  app.get(`${T}/:id`, async (req) => {
    const { tenant, employee } = me(req);
    return { success: true, data: taskView(tenant, findTask(tenant, employee, req.params as Record<string, string>), employee) };
  });

  app.patch(
    `${T}/:id`,
    {
      schema: {
        body: {
          type: 'object',
          properties: {
            status: { type: 'string', enum: ['todo', 'in_progress', 'done'] },
            assignedTo: idOrNull,
            title: { type: 'string' },
            description: { type: ['string', 'null'] },
            priority: { type: ['string', 'null'], enum: [...priority.enum, null] },
            startDate: dateOrNull,
            dueDate: dateOrNull,
          },
        },
      },
    },
    async (req) => {
      const { tenant, employee } = me(req);
      const task = findTask(tenant, employee, req.params as Record<string, string>);
      const b = (req.body ?? {}) as { status?: Task['status']; assignedTo?: unknown; title?: string; description?: string | null; priority?: Task['priority']; startDate?: string | null; dueDate?: string | null };
      const keys = Object.keys(b).filter((k) => (b as Record<string, unknown>)[k] !== undefined);
      if (keys.length === 0) throw badRequest('Nothing to update');
      const onlyStatus = keys.length === 1 && keys[0] === 'status';
      if (!(canManage(tenant, task, employee) || (onlyStatus && task.assignee_id === employee.id))) {
        throw forbidden('You do not have permission to change this task');
      }
      if (b.title !== undefined && !b.title.trim()) throw badRequest('A task needs a title.');
      const start = b.startDate !== undefined ? b.startDate : task.start_date;
      const due = b.dueDate !== undefined ? b.dueDate : task.due_date;
      checkDates(start, due);
      if (b.assignedTo !== undefined) {
        // A project task goes to one of the project's people; any other task to an employee.
        const p = projectOf(tenant, task);
        let next: { id: number | null; type: string } = { id: null, type: 'employee' };
        if (b.assignedTo !== null && p) {
          const external = p.externals.find((x) => String(x.id) === String(b.assignedTo));
          const member = p.members.find((m) => String(m.employeeId) === String(b.assignedTo));
          if (!external && !member) throw badRequest('The assignee is not a member of this project', 'UNKNOWN_ASSIGNEE');
          next = external ? { id: external.id, type: 'external_share' } : { id: member!.employeeId, type: 'employee' };
        } else if (b.assignedTo !== null) {
          next = { id: resolveEmployee(tenant, b.assignedTo).id, type: 'employee' };
        }
        log(ctx.state, task, employee, 'assigned_to', task.assignee_id, next.id);
        task.assignee_id = next.id;
        task.assignee_type = next.type;
      }
      for (const [field, key] of [
        ['title', 'title'],
        ['description', 'description'],
        ['priority', 'priority'],
        ['start_date', 'startDate'],
        ['due_date', 'dueDate'],
      ] as const) {
        const value = (b as Record<string, unknown>)[key];
        // The edit form sends every field, absent ones as null; a title or priority cannot be cleared.
        if (value === undefined || (value === null && (field === 'title' || field === 'priority'))) continue;
        const normalised = field === 'title' ? String(value).trim() : field === 'description' ? (value ?? '') : value;
        log(ctx.state, task, employee, field, task[field], normalised);
        (task as unknown as Record<string, unknown>)[field] = normalised;
      }
      if (b.status !== undefined) {
        // A done task that needs sign-off waits for its approvers first.
        const next = b.status === 'done' && task.requires_approval ? 'in_review' : b.status;
        log(ctx.state, task, employee, 'status', task.status, next);
        task.status = next;
        const p = projectOf(tenant, task);
        if (p && next !== 'in_review') task.column_id = columnForStatus(p, next).id;
        if (next === 'done' || next === 'in_review') for (const x of task.time_entries) if (x.ended_at === null) stopEntry(x, Date.now());
      }
      return { success: true, data: taskView(tenant, task, employee) };
    },
  );

  app.delete(`${T}/:id`, async (req) => {
    const { tenant, employee } = me(req);
    const task = findTask(tenant, employee, req.params as Record<string, string>);
    if (!canManage(tenant, task, employee)) throw forbidden('You do not have permission to delete this task');
    tenant.tasks = tenant.tasks.filter((x) => x !== task);
    return { success: true, data: taskView(tenant, task, employee) };
  });

  app.post(`${T}/:id/approval/withdraw`, async (req) => {
    const { tenant, employee } = me(req);
    const task = findTask(tenant, employee, req.params as Record<string, string>);
    if (task.status !== 'in_review') throw badRequest('This task is not waiting for approval', 'NOT_IN_REVIEW');
    if (task.assignee_id !== employee.id && !canManage(tenant, task, employee)) throw forbidden('You do not have permission to withdraw this task');
    log(ctx.state, task, employee, 'status', task.status, 'in_progress');
    task.status = 'in_progress';
    return { success: true, data: taskView(tenant, task, employee) };
  });

  app.patch('/api/v1/projects/:project/tasks/:id', { schema: { body: { type: 'object', required: ['columnId'], properties: { columnId: { type: ['integer', 'string'] } } } } }, async (req) => {
    const { tenant, employee } = me(req);
    const task = findTask(tenant, employee, req.params as Record<string, string>);
    const p = projectOf(tenant, task)!;
    const column = p.columns.find((c) => String(c.id) === String((req.body as { columnId: unknown }).columnId));
    if (!column) throw badRequest('That column is not part of this project', 'UNKNOWN_COLUMN');
    if (!canManage(tenant, task, employee) && task.assignee_id !== employee.id) throw forbidden('You do not have permission to move this task');
    log(ctx.state, task, employee, 'column', p.columns.find((c) => c.id === task.column_id)?.name, column.name);
    task.column_id = column.id;
    task.status = statusForColumn(p, column.id);
    return { success: true, data: taskView(tenant, task, employee) };
  });

  app.post(`${T}/:id/time-entries/start`, async (req) => {
    const { tenant, employee } = me(req);
    const task = findTask(tenant, employee, req.params as Record<string, string>);
    const now = Date.now();
    ctx.state.received.timerCalls.push({ at: iso(now), action: 'start', taskId: task.id, ...sender(req) });
    if (task.status === 'done' || task.status === 'in_review') throw badRequest('This task is closed; reopen it to track time', 'TASK_CLOSED');
    if (task.assignee_id !== null && (task.assignee_id !== employee.id || task.assignee_type !== 'employee')) {
      throw forbidden('Only the assignee can track time on this task.', 'NOT_ASSIGNEE');
    }
    if (taskView(tenant, task, employee).has_pending_dependencies) {
      throw badRequest('You cannot start this task because some dependent tasks are still pending.', 'DEPENDENCIES_PENDING');
    }
    const run = runningEntry(tenant, employee);
    if (run && run.task === task) return { success: true, data: { ...run.entry, task_id: task.id } };
    if (run) stopEntry(run.entry, now); // one timer at a time
    const entry = { id: nextId(ctx.state), employee_id: employee.id, started_at: iso(now), ended_at: null, duration_minutes: 0, source: req.auth?.source ?? 'web' };
    task.time_entries.push(entry);
    if (task.status === 'todo') {
      task.status = 'in_progress';
      const p = projectOf(tenant, task);
      if (p) task.column_id = columnForStatus(p, 'in_progress').id;
    }
    return { success: true, data: { ...entry, task_id: task.id } };
  });

  app.post(`${T}/:id/time-entries/stop`, async (req) => {
    const { tenant, employee } = me(req);
    const task = findTask(tenant, employee, req.params as Record<string, string>);
    const now = Date.now();
    ctx.state.received.timerCalls.push({ at: iso(now), action: 'stop', taskId: task.id, ...sender(req) });
    const entry = task.time_entries.find((x) => x.employee_id === employee.id && x.ended_at === null);
    if (!entry) throw badRequest('No timer is running on this task', 'NO_ACTIVE_TIMER');
    stopEntry(entry, now);
    return { success: true, data: { ...entry, task_id: task.id } };
  });

  for (const base of [`${T}/:id`, '/api/v1/projects/:project/tasks/:id']) {
    app.post(`${base}/comments`, { schema: { body: content } }, async (req, reply) => {
      const { tenant, employee } = me(req);
      const task = findTask(tenant, employee, req.params as Record<string, string>);
      const c = { id: nextId(ctx.state), employee_id: employee.id, content: (req.body as { content: string }).content.trim(), created_at: iso(Date.now()) };
      if (!c.content) throw badRequest('A comment cannot be empty');
      task.comments.push(c);
      return reply.code(201).send({ success: true, data: { ...c, ...names(tenant, employee.id) } });
    });
    const ownComment = (req: FastifyRequest) => {
      const { tenant, employee } = me(req);
      const params = req.params as Record<string, string>;
      const task = findTask(tenant, employee, params);
      const c = task.comments.find((x) => String(x.id) === params.comment);
      if (!c) throw notFound('Comment not found', 'COMMENT_NOT_FOUND');
      if (c.employee_id !== employee.id) throw forbidden('You do not have permission to change this comment');
      return { tenant, employee, task, c };
    };
    app.patch(`${base}/comments/:comment`, { schema: { body: content } }, async (req) => {
      const { tenant, employee, c } = ownComment(req);
      const text = (req.body as { content: string }).content.trim();
      if (!text) throw badRequest('A comment cannot be empty');
      c.content = text;
      return { success: true, data: { ...c, ...names(tenant, employee.id) } };
    });
    app.delete(`${base}/comments/:comment`, async (req) => {
      const { task, c } = ownComment(req);
      task.comments = task.comments.filter((x) => x !== c);
      return { success: true, data: null };
    });
    app.post(`${base}/attachments`, async (req, reply) => {
      const { tenant, employee } = me(req);
      const task = findTask(tenant, employee, req.params as Record<string, string>);
      if (!req.isMultipart()) throw badRequest('Send the file as multipart form data in the part "file"', 'MULTIPART_REQUIRED');
      const part = await req.file();
      if (!part || part.fieldname !== 'file') throw badRequest('Send the file as multipart form data in the part "file"', 'MULTIPART_REQUIRED');
      const bytes = await part.toBuffer();
      const id = nextId(ctx.state);
      const safeName = part.filename.replace(/[^A-Za-z0-9._-]+/g, '_').slice(0, 120) || 'file';
      const a = {
        id,
        employee_id: employee.id,
        mime_type: part.mimetype || 'application/octet-stream',
        file_name: part.filename || safeName,
        file_size: bytes.length,
        file_path: `/uploads/tasks/${task.id}/${id}/${safeName}`,
      };
      task.attachments.push(a);
      ctx.state.uploads.set(a.file_path, { bytes, type: a.mime_type });
      return reply.code(201).send({ success: true, data: { ...a, first_name: employee.first_name } });
    });
  }

  app.get('/uploads/tasks/:task/:id/:name', async (req, reply) => {
    const file = ctx.state.uploads.get(req.url.split('?')[0]);
    if (!file) throw notFound('File not found');
    // Uploaded bytes are shown inline only for types a browser cannot run as a page.
    const inline = INLINE_TYPES.has(file.type);
    return reply
      .type(inline ? file.type : 'application/octet-stream')
      .header('x-content-type-options', 'nosniff')
      .header('content-disposition', inline ? 'inline' : 'attachment')
      .send(file.bytes);
  });

  app.get('/api/v1/employees', async (req) => {
    const { tenant } = me(req);
    const q = req.query as Record<string, string | undefined>;
    const status = q.status ?? 'active';
    if (!['active', 'inactive', 'all'].includes(status)) throw badRequest('status must be "active", "inactive" or "all"');
    const limit = q.limit === undefined ? 50 : Number(q.limit);
    if (!Number.isInteger(limit) || limit < 1 || limit > 500) throw badRequest('limit must be a whole number from 1 to 500');
    const employees = tenant.employees.filter((e) => status === 'all' || e.status === status);
    return {
      success: true,
      data: {
        employees: employees.slice(0, limit).map((e) => ({ id: e.id, first_name: e.first_name, last_name: e.last_name, employee_code: e.employee_code, email: e.email, status: e.status })),
        total: employees.length,
      },
    };
  });

  app.get('/api/v1/projects', async (req) => {
    const { tenant, employee } = me(req);
    const mine = tenant.projects.filter((p) => roleIn(p, employee) !== null);
    return { success: true, data: mine.map((p) => ({ id: p.id, name: p.name, key: p.key, role: roleIn(p, employee) })) };
  });

  app.get('/api/v1/projects/:project/columns', async (req) => {
    const { tenant, employee } = me(req);
    const p = findProject(tenant, employee, (req.params as Record<string, string>).project);
    return { success: true, data: p.columns };
  });

  app.get('/api/v1/projects/:project/assignables', async (req) => {
    const { tenant, employee } = me(req);
    const p = findProject(tenant, employee, (req.params as Record<string, string>).project);
    const members = p.members.map((m) => person(tenant, m.employeeId)).filter((e): e is Employee => !!e);
    return {
      success: true,
      data: [
        ...members.map((e) => ({ id: e.id, first_name: e.first_name, last_name: e.last_name, label_suffix: e.employee_code, type: 'employee' })),
        ...p.externals.map((x) => ({ id: x.id, first_name: x.first_name, last_name: x.last_name, label_suffix: x.label_suffix, type: 'external_share' })),
      ],
    };
  });
}

function newTask(ctx: Ctx, creator: Employee, fields: Partial<Task> & Pick<Task, 'title'>): Task {
  const now = iso(Date.now());
  return {
    id: nextId(ctx.state),
    description: '',
    status: 'todo',
    priority: 'medium',
    due_date: null,
    start_date: null,
    created_at: now,
    project_id: null,
    milestone_name: null,
    column_id: null,
    assignee_id: creator.id,
    assignee_type: 'employee',
    created_by: creator.id,
    reporter_id: creator.id,
    requires_approval: false,
    dependencies: [],
    time_entries: [],
    comments: [],
    attachments: [],
    links: [],
    activity: [{ id: nextId(ctx.state), employee_id: creator.id, action: 'created', field: null, old_value: null, new_value: null, created_at: now }],
    ...fields,
  };
}
