// Writes the room client library's message schema as one proto2 file, read from the message
// and enum descriptions that the library's npm package carries in its generated JavaScript.
// The package ships no .proto files; the wire format needs only the field numbers, types and
// labels, which those descriptions hold whole.
//
//   node write_schema.js <the package's folder> <output .proto>
'use strict';
const fs = require('fs');
const path = require('path');

const [packageArg, outputPath] = process.argv.slice(2);
const packageDir = packageArg && path.resolve(packageArg);
if (!packageDir || !outputPath) {
  console.error('usage: write_schema.js <package folder> <output .proto>');
  process.exit(2);
}
const protobuf = require(require.resolve('@bufbuild/protobuf', { paths: [packageDir] }));
const runtime = protobuf.proto2;

const SCALARS = {
  1: 'double', 2: 'float', 3: 'int64', 4: 'uint64', 5: 'int32', 6: 'fixed64', 7: 'fixed32',
  8: 'bool', 9: 'string', 12: 'bytes', 13: 'uint32', 15: 'sfixed32', 16: 'sfixed64',
  17: 'sint32', 18: 'sint64',
};

// Every message and enum type, by full name.
const types = new Map();
const protoDir = path.join(packageDir, 'proto');
for (const file of fs.readdirSync(protoDir).filter((f) => f.endsWith('_pb.js')).sort()) {
  const exported = require(path.join(protoDir, file));
  for (const value of Object.values(exported)) {
    if (typeof value === 'function' && value.typeName && value.fields) {
      types.set(value.typeName, { kind: 'message', type: value });
    } else if (value && typeof value === 'object') {
      let enumType;
      try {
        enumType = runtime.getEnumType(value);
      } catch (e) {
        continue;
      }
      types.set(enumType.typeName, { kind: 'enum', type: enumType });
    }
  }
}

const packages = new Set();
for (const name of types.keys()) {
  // The package is the prefix of lower-case parts.
  const parts = name.split('.');
  const first = parts.findIndex((p) => /^[A-Z]/.test(p));
  packages.add(parts.slice(0, first).join('.'));
}
if (packages.size !== 1) {
  console.error(`write_schema.js: expected one package, found ${[...packages].join(', ')}`);
  process.exit(1);
}
const pkg = [...packages][0];

// The types nested directly in `parent` (the package for the top level).
function children(parent) {
  return [...types.keys()]
    .filter((name) => name.startsWith(parent + '.') && !name.slice(parent.length + 1).includes('.'))
    .sort();
}

function typeRef(t) {
  return '.' + t.typeName;
}

function literal(field, value) {
  if (field.kind === 'enum') {
    const v = field.T.values.find((x) => x.no === value);
    return v ? v.name : String(value);
  }
  if (typeof value === 'string') return JSON.stringify(value);
  if (value instanceof Uint8Array) return JSON.stringify(Buffer.from(value).toString('latin1'));
  return String(value);
}

function fieldType(field) {
  switch (field.kind) {
    case 'scalar': return SCALARS[field.T];
    case 'enum': return typeRef(field.T);
    case 'message': return typeRef(field.T);
    case 'map': {
      const value = field.V.kind === 'scalar' ? SCALARS[field.V.T] : typeRef(field.V.T);
      return `map<${SCALARS[field.K]}, ${value}>`;
    }
  }
  throw new Error(`unknown field kind ${field.kind} of ${field.name}`);
}

function fieldLine(field, inOneof) {
  const options = [];
  if (field.packed) options.push('packed = true');
  if (field.default !== undefined) options.push(`default = ${literal(field, field.default)}`);
  let label = '';
  if (!inOneof && field.kind !== 'map') {
    label = field.repeated ? 'repeated ' : field.req ? 'required ' : 'optional ';
  }
  const opts = options.length ? ` [${options.join(', ')}]` : '';
  return `${label}${fieldType(field)} ${field.name} = ${field.no}${opts};`;
}

const out = [];
function emit(depth, text) {
  out.push('  '.repeat(depth) + text);
}

function writeEnum(depth, enumType) {
  const name = enumType.typeName.split('.').pop();
  emit(depth, `enum ${name} {`);
  if (new Set(enumType.values.map((v) => v.no)).size !== enumType.values.length)
    emit(depth + 1, 'option allow_alias = true;');
  for (const v of enumType.values) emit(depth + 1, `${v.name} = ${v.no};`);
  emit(depth, '}');
}

function writeMessage(depth, messageType) {
  const name = messageType.typeName.split('.').pop();
  emit(depth, `message ${name} {`);
  for (const child of children(messageType.typeName)) writeType(depth + 1, child);
  const written = new Set();
  for (const field of messageType.fields.list()) {
    if (field.oneof) {
      if (written.has(field.oneof.name)) continue;
      written.add(field.oneof.name);
      emit(depth + 1, `oneof ${field.oneof.name} {`);
      for (const member of field.oneof.fields) emit(depth + 2, fieldLine(member, true));
      emit(depth + 1, '}');
    } else {
      emit(depth + 1, fieldLine(field, false));
    }
  }
  emit(depth, '}');
}

function writeType(depth, name) {
  const entry = types.get(name);
  if (entry.kind === 'enum') writeEnum(depth, entry.type);
  else writeMessage(depth, entry.type);
}

emit(0, '// Generated at build time from the room client package; not committed.');
emit(0, 'syntax = "proto2";');
emit(0, `package ${pkg};`);
emit(0, 'option optimize_for = LITE_RUNTIME;');
for (const name of children(pkg)) writeType(0, name);
fs.mkdirSync(path.dirname(outputPath), { recursive: true });
fs.writeFileSync(outputPath + '.tmp', out.join('\n') + '\n');
fs.renameSync(outputPath + '.tmp', outputPath);
