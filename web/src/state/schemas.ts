// Answer schemas of the commands whose answers are checked.
import { z } from 'zod';

export const appIconsSchema = z.record(z.string(), z.string().nullable());
export const booleanSchema = z.boolean();
export const importSummarySchema = z.object({
  profiles: z.number(),
  rules: z.number(),
  displays: z.number(),
  hotkeys: z.number(),
  triggers: z.number(),
});
