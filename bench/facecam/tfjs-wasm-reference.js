#!/usr/bin/env node
// The reference for our inference engine's speed: one TF.js graph model run on its WASM back end
// (XNNPACK, SIMD when the runtime has it) on an input tensor the caller wrote, as TF.js itself
// would run it for a web page. Prints one JSON line:
//   {"backend":"wasm","simd":true,"threads":1,"msPerRun":23.9,"runs":40,"checksum":...}
//
// Usage: node tfjs-wasm-reference.js NODE_MODULES MODEL_JSON INPUT_F32 SHAPE OUTPUT [SECONDS [OUT_FILE]]
//   NODE_MODULES  the folder that holds @tensorflow/tfjs-core, -backend-wasm and -converter
//   MODEL_JSON    the graph model; its weight files sit beside it
//   INPUT_F32     the input tensor as raw little-endian float32 (or int32 with SHAPE "int:...")
//   SHAPE         e.g. 1,256,256,3 (prefix "int:" for an int32 input)
//   OUTPUT        the output node to fetch
//   SECONDS       how long to keep measuring after the warm-up (default 3)
//   OUT_FILE      where to write the output tensor, raw float32
'use strict';

const fs = require('fs');
const path = require('path');

async function main() {
  const [modules, modelJson, inputFile, shapeText, outputName, secondsText, outFile] = process.argv.slice(2);
  if (!outputName) {
    console.error('usage: tfjs-wasm-reference.js NODE_MODULES MODEL_JSON INPUT_F32 SHAPE OUTPUT [SECONDS]');
    process.exit(2);
  }
  const need = (name) => require(path.join(path.resolve(modules), name));
  const tf = need('@tensorflow/tfjs-core');
  const wasm = need('@tensorflow/tfjs-backend-wasm');
  const converter = need('@tensorflow/tfjs-converter');

  wasm.setWasmPaths(path.join(path.resolve(modules), '@tensorflow/tfjs-backend-wasm/dist') + path.sep);
  await tf.setBackend('wasm');
  await tf.ready();

  const model = JSON.parse(fs.readFileSync(modelJson, 'utf8'));
  const dir = path.dirname(modelJson);
  const specs = [];
  const buffers = [];
  for (const group of model.weightsManifest) {
    specs.push(...group.weights);
    for (const p of group.paths) buffers.push(fs.readFileSync(path.join(dir, p)));
  }
  const all = Buffer.concat(buffers);
  const weightData = all.buffer.slice(all.byteOffset, all.byteOffset + all.byteLength);
  const graph = await converter.loadGraphModel(
    tf.io.fromMemory({modelTopology: model.modelTopology, weightSpecs: specs, weightData, format: model.format}));

  const isInt = shapeText.startsWith('int:');
  const shape = shapeText.replace(/^int:/, '').split(',').map(Number);
  const raw = fs.readFileSync(inputFile);
  const values = isInt ? new Int32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4)
                       : new Float32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4);
  const input = tf.tensor(values, shape, isInt ? 'int32' : 'float32');

  const once = () => {
    const out = graph.execute(input, outputName);
    const data = out.dataSync();
    out.dispose();
    return data;
  };
  // Warm-up: the first runs compile and plan.
  for (let i = 0; i < 5; ++i) once();
  const seconds = Number(secondsText || 3);
  let runs = 0;
  let checksum = 0;
  const start = process.hrtime.bigint();
  const end = start + BigInt(Math.round(seconds * 1e9));
  let now = start;
  while (runs < 5 || (now < end && runs < 100000)) {
    const data = once();
    checksum = 0;
    for (let i = 0; i < data.length; i += 97) checksum += data[i];
    ++runs;
    now = process.hrtime.bigint();
  }
  const ms = Number(now - start) / 1e6 / runs;
  if (outFile) {
    const data = once();
    fs.writeFileSync(outFile, Buffer.from(new Float32Array(data).buffer));
  }
  console.log(JSON.stringify({
    backend: tf.getBackend(),
    simd: await tf.env().getAsync('WASM_HAS_SIMD_SUPPORT'),
    threads: await tf.env().getAsync('WASM_HAS_MULTITHREAD_SUPPORT') ? 'many' : 1,
    msPerRun: Number(ms.toFixed(3)),
    runs,
    checksum,
  }));
}

main().catch((e) => {
  console.error('tfjs-wasm-reference: ' + (e && e.stack ? e.stack : e));
  process.exit(1);
});
