// SPDX-License-Identifier: MIT
// Times the npm yencode package on the raw article body the yEnc benchmark
// writes (CR LF lines, dot-stuffed), for a side-by-side figure in one run.
// Usage: node yencode-decode.js FILE [ROUNDS]; NB_YENCODE_MODULE names the
// installed package folder. Prints "decodeTo BYTES_PER_SECOND" (input bytes
// per second of processor time, best round, with NNTP dot-unstuffing) and the
// decoded size. Processor time, not wall time: the machines these run on are
// often shared, and both sides are timed the same way.
'use strict';
const fs = require('fs');
const yencode = require(process.env.NB_YENCODE_MODULE || 'yencode');

const input = fs.readFileSync(process.argv[2]);
const rounds = Number(process.argv[3] || 15);
const output = Buffer.allocUnsafe(input.length);

function best(decodeOnce) {
    let bestRate = 0;
    let written = 0;
    for (let round = 0; round < rounds; ++round) {
        let passes = 0;
        const start = process.cpuUsage();
        let elapsed = 0;
        // Enough passes for about 100 ms a round.
        while (elapsed < 100000) {
            written = decodeOnce();
            ++passes;
            const used = process.cpuUsage(start);
            elapsed = used.user + used.system;
        }
        bestRate = Math.max(bestRate, (input.length * passes) / (elapsed / 1e6));
    }
    return [bestRate, written];
}

const [toRate, toWritten] = best(() => yencode.decodeTo(input, output, true));
console.log(`decodeTo ${Math.round(toRate)}`);
console.log(`written ${toWritten}`);
