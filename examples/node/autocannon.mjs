// Starts the stand-in shop and sends it 200 orders over 4 connections with
// autocannon, each connection with its own zelvar user and each request one
// iteration; then prints autocannon's table, the failed generations per
// parameter and what the shop received.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const autocannon = require('autocannon');
const { AutocannonValues } = require('zelvar-autocannon');
const { startShop } = require('./shop.js');
const here = path.dirname(fileURLToPath(import.meta.url));

const values = new AutocannonValues(path.join(here, '..', 'params.ini'), {
  // A failed Coupon (every third call throws) is null: the order goes
  // without one.
  request: (v) => ({
    method: 'POST',
    path: `/orders/${v.OrderId}`,
    headers: { authorization: `Bearer ${v.Token}`, 'x-request-id': v.RequestId, 'content-type': 'application/json' },
    body: JSON.stringify({ coupon: v.Coupon, at: v.Timestamp })
  })
});
const shop = await startShop();
const result = await autocannon({ url: shop.url, connections: 4, amount: 200, setupClient: values.setupClient });
values.close();
console.log(autocannon.printResult(result));
console.log(`failed generations: ${JSON.stringify(values.failures)}`);
console.log(`The shop received ${shop.count()} requests; the first ones:`);
for (const line of shop.seen) {
  console.log(`  ${line}`);
}
await shop.close();
process.exit(result.non2xx === 0 && result.errors === 0 ? 0 : 1);
