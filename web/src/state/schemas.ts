// Answer schemas of the commands whose answers are checked.
import { z } from 'zod';

// No generated code: the page's policy has no 'unsafe-eval', and the validator's probe for it
// would be reported as a policy violation.
z.config({ jitless: true });

export const appIconsSchema = z.record(z.string(), z.string().nullable());
export const booleanSchema = z.boolean();
export const importSummarySchema = z.object({
  profiles: z.number(),
  rules: z.number(),
  displays: z.number(),
  hotkeys: z.number(),
  triggers: z.number(),
});
