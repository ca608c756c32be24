import type { FastifyInstance, FastifyRequest } from 'fastify';
import type { Ctx } from './context.js';
import { me } from './auth.js';
import { badRequest, forbidden, notFound } from './errors.js';
import { nextId, type Device } from './state.js';
import { compareVersions } from './time.js';

const BIOMETRIC_ROLES = new Set(['it admin', 'hr manager']);

function manager(req: FastifyRequest) {
  const who = me(req);
  if (!who.employee.roleNames.some((r) => BIOMETRIC_ROLES.has(r.toLowerCase()))) {
    throw forbidden('You do not have permission to manage biometric devices');
  }
  return who;
}

const deviceSchema = {
  type: 'object',
  required: ['name', 'ip', 'port', 'deviceType', 'isPrimary'],
  properties: {
    name: { type: 'string', minLength: 1, maxLength: 100 },
    ip: { type: 'string' },
    port: { type: 'integer', minimum: 1, maximum: 65535 },
    deviceType: { type: 'string', enum: ['in', 'out'] },
    isPrimary: { type: 'boolean' },
  },
} as const;

function deviceFields(body: unknown): Omit<Device, 'id'> {
  const b = body as Omit<Device, 'id'>;
  const ip = b.ip.trim();
  const groups = ip.split('.');
  if (groups.length !== 4 || groups.some((g) => !/^\d{1,3}$/.test(g) || Number(g) > 255)) throw badRequest('ip must be a dotted IPv4 address', 'INVALID_IP');
  if (!b.name.trim()) throw badRequest('Device name is required');
  return { name: b.name.trim(), ip, port: b.port, deviceType: b.deviceType, isPrimary: b.isPrimary };
}

// The download page that the update gate and the wrong-app gate open in the browser.
const downloadPage = (flavour: string) =>
  `<!doctype html><meta charset="utf-8"><title>Download ${flavour}</title><h1>Download the desktop app</h1><p>This is the simulator's stand-in for the ${flavour} download page.</p>`;

export function registerMisc(app: FastifyInstance, ctx: Ctx) {
  const B = '/api/v1/settings/biometric-devices';

  app.get(B, async (req) => {
    const { tenant } = manager(req);
    return { success: true, data: tenant.devices };
  });

  app.post(B, { schema: { body: deviceSchema } }, async (req, reply) => {
    const { tenant } = manager(req);
    const fields = deviceFields(req.body);
    if (tenant.devices.some((d) => d.ip === fields.ip && d.port === fields.port)) throw badRequest('A device with this address and port already exists', 'DEVICE_EXISTS');
    const device = { id: nextId(ctx.state), ...fields };
    tenant.devices.unshift(device);
    return reply.code(201).send({ success: true, data: device });
  });

  app.post(`${B}/sync`, { schema: { body: { type: 'object', required: ['days'], properties: { days: { type: 'integer', minimum: 1, maximum: 15 } } } } }, async (req, reply) => {
    const { tenant } = manager(req);
    const primaries = tenant.devices.filter((d) => d.isPrimary);
    if (primaries.length === 0) throw badRequest('No main device is configured to pull punches from', 'NO_PRIMARY_DEVICE');
    return reply.code(202).send({ success: true, data: { started: true, days: (req.body as { days: number }).days, devices: primaries.map((d) => d.id) } });
  });

  const byId = (req: FastifyRequest) => {
    const { tenant } = manager(req);
    const id = (req.params as Record<string, string>).id;
    const device = tenant.devices.find((d) => String(d.id) === id);
    if (!device) throw notFound('Device not found', 'DEVICE_NOT_FOUND');
    return { tenant, device };
  };

  app.patch(`${B}/:id`, { schema: { body: deviceSchema } }, async (req) => {
    const { device } = byId(req);
    Object.assign(device, deviceFields(req.body));
    return { success: true, data: device };
  });

  app.delete(`${B}/:id`, async (req) => {
    const { tenant, device } = byId(req);
    tenant.devices = tenant.devices.filter((d) => d !== device);
    return { success: true, data: null };
  });

  for (const flavour of ['velqo-app', 'desktop-app']) {
    app.get(`/api/v1/${flavour}/check-update`, { config: { auth: 'none' } }, async (req) => {
      const q = req.query as Record<string, string | undefined>;
      const version = q.version ?? 'unknown';
      if (q.target !== undefined && !['windows', 'macos', 'linux'].includes(q.target)) throw badRequest('target must be "windows", "macos" or "linux"');
      const u = ctx.state.settings.update;
      const below = u.minVersion !== null && (version === 'unknown' || compareVersions(version, u.minVersion) < 0);
      const answer = {
        force_update: u.forceUpdate || below,
        latest_version: u.latestVersion,
        min_version: u.minVersion,
        current_version: version,
        download_url: u.downloadUrl || `/${flavour}`,
        notes: u.notes,
      };
      return { success: true, ...answer, data: answer };
    });
    app.get(`/${flavour}`, async (_req, reply) => reply.type('text/html; charset=utf-8').send(downloadPage(flavour)));

    // The desktop updater's endpoint: 204 when nothing newer than the running version is offered.
    app.get(`/${flavour}/:target/:arch/:version`, async (req, reply) => {
      const { version } = req.params as { version: string };
      const manifest = ctx.state.settings.updaterManifest;
      if (!manifest || typeof manifest.version !== 'string' || compareVersions(manifest.version, version) <= 0) return reply.code(204).send();
      return manifest;
    });
    app.get(`/${flavour}/files/:name`, async (req, reply) => {
      const file = ctx.state.updateFiles.get((req.params as { name: string }).name);
      if (!file) throw notFound('No such update file');
      return reply.type('application/octet-stream').send(file);
    });
  }
}
