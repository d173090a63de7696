#!/usr/bin/env python3
"""The functions of the page's program that can be on the stack when it
sleeps, for ASYNCIFY_ONLY: only they are instrumented to unwind and rewind.

    sleep_paths.py PROGRAM.wat LIST.txt

PROGRAM.wat is the program linked exactly as the page's, without ASYNCIFY and
with its function names (--profiling-funcs), in wasm-dis's text. The page
sleeps in two imports: its wait (an EM_ASYNC_JS) and fd_sync (IDBFS's
syncfs). Every function that can reach one of them is listed, one a line.

A call through the table is followed to every function the table holds with
the call's type, except where its target is known:
- invoke_* (how a call that may throw is made) names its target by a
  constant table slot nearly always;
- a function binaryen merged from several (byn$mgfn-shared$...) calls what
  its thunks pass it, constant slots among their arguments;
- the C library's and the C++ runtime's own calls through pointers (the new
  handler, stdio's stream callbacks, printf's long double hook, the ABI's
  type_info calls) never reach the program.
Following the type alone would list most of the program: a new handler has
the type of every void() function. A function missed here would corrupt the
stack at its first sleep; the page's tests play whole games, replays and
seeks on the result.
"""
import collections
import os
import re
import sys

SLEEPS = ('qx_page_wait_async', '__wasi_fd_sync')
WASM_TYPE = {'i': 'i32', 'j': 'i64', 'f': 'f32', 'd': 'f64'}
LIBRARY_POINTER_CALLS = re.compile(
    r'^(operator new|__shgetc|__uflow|__toread|__towrite|__fwritex|fwrite|fflush|fclose|fseek|__fseeko'
    r'|__ftello|ftell|fputs|fputc|fgets|fread|__vfprintf_internal|printf_core|pop_arg|vfprintf|vsnprintf'
    r'|snprintf|fprintf|printf|puts|__stdio_|__overflow|out$|pad$|sn_write|__string_read|vsscanf|sscanf'
    r'|__intscan|__floatscan|strto[dflu]|__cxxabiv1::|__cxa_|std::terminate|std::__terminate|abort_message)')


def type_name(params, result):
    return '$' + ('_'.join(params) if params else 'none') + '_=>_' + (result or 'none')


def invoke_target_type(signature):
    """invoke_vii calls a table function of type (i32, i32) -> none."""
    return type_name([WASM_TYPE[c] for c in signature[1:]], None if signature[0] == 'v' else WASM_TYPE[signature[0]])


def readable(name):
    return re.sub(r'\\([0-9a-f]{2})', lambda m: chr(int(m.group(1), 16)), name)


def main():
    source, out = sys.argv[1], sys.argv[2]
    calls = collections.defaultdict(set)     # function -> functions and imports it calls
    by_type_calls = collections.defaultdict(set)  # function -> types it calls through the table
    types = {}
    imports = set()
    slots = {}
    merged_args = collections.defaultdict(set)
    current = None
    invoke = None        # the target type of an invoke whose first argument comes next
    merged_call = None   # (merged function, indent) while its call's arguments are read
    with open(source, encoding='utf-8') as text:
        for line in text:
            line = line.rstrip('\n')
            s = line.strip()
            m = re.match(r'\(import "[^"]*" "[^"]*" \(func \$(\S+)', s)
            if m:
                imports.add(m.group(1))
                continue
            if line.startswith(' (func $'):
                m = re.match(r'\(func \$(\S+)(.*)$', s)
                current = m.group(1)
                params = re.findall(r'\(param \$\w+ (\w+)\)', m.group(2))
                result = re.findall(r'\(result (\w+)\)', m.group(2))
                types[current] = type_name(params, result[0] if result else None)
                invoke = merged_call = None
                continue
            if s.startswith('(elem'):
                m = re.match(r'\(elem \(i32\.const (\d+)\)', s)
                if not m:
                    sys.exit(f'{source}: a table segment this reader does not know: {s[:80]}')
                for k, name in enumerate(re.findall(r' \$(\S+?)(?=[ )])', s)):
                    slots[int(m.group(1)) + k] = name
                continue
            if current is None:
                continue
            constant = re.match(r'\(i32\.const (\d+)\)', s)
            if invoke is not None:
                if constant and int(constant.group(1)) in slots:
                    calls[current].add(slots[int(constant.group(1))])
                else:
                    by_type_calls[current].add(invoke)
                invoke = None
            indent = len(line) - len(line.lstrip())
            if merged_call is not None:
                if indent <= merged_call[1]:
                    merged_call = None
                elif constant:
                    merged_args[merged_call[0]].add(int(constant.group(1)))
            m = re.match(r'\(call \$(byn\$mgfn-shared\$\S+)', s)
            if m:
                merged_call = (m.group(1), indent)
            for callee in re.findall(r'\(call \$(\S+?)(?=[ )]|$)', s):
                m = re.match(r'(?:legalfunc\$|legalimport\$)?invoke_(\w+)$', callee)
                if m:
                    # A legalizing wrapper (legalfunc$) is a frame of its own on
                    # the way; its body's call is followed by the type.
                    invoke = invoke_target_type(m.group(1))
                else:
                    calls[current].add(callee)
            for t in re.findall(r'\(call_indirect \(type (\$\S+?)\)', s):
                by_type_calls[current].add(t)

    table_by_type = collections.defaultdict(set)
    for name in slots.values():
        if name in types:
            table_by_type[types[name]].add(name)
    for f in types:
        if f.startswith('byn$mgfn-shared$') and by_type_calls[f]:
            by_type_calls[f] = set()
            calls[f].update(slots[k] for k in merged_args[f] if k in slots)
        elif LIBRARY_POINTER_CALLS.match(readable(f)):
            by_type_calls[f] = set()
    callers = collections.defaultdict(set)
    for f in types:
        for callee in calls[f]:
            callers[callee].add(f)
        for t in by_type_calls[f]:
            for callee in table_by_type[t]:
                callers[callee].add(f)

    roots = [name for name in SLEEPS if name in imports]
    if 'qx_page_wait_async' not in roots:
        sys.exit(f'{source}: the page\'s wait is not among the imports')
    # Breadth first, so that the way back from a function (SLEEP_PATHS_WHY=NAME
    # prints it) is a shortest one.
    reach = {root: None for root in roots}
    work = collections.deque(roots)
    while work:
        callee = work.popleft()
        for caller in callers[callee]:
            if caller not in reach:
                reach[caller] = callee
                work.append(caller)
    why = os.environ.get('SLEEP_PATHS_WHY')
    for f in reach:
        if why and why in readable(f):
            way = [f]
            while reach[way[-1]] is not None:
                way.append(reach[way[-1]])
            print(' -> '.join(readable(w)[:70] for w in way), file=sys.stderr)
    listed = sorted(readable(f) for f in reach if f in types)
    if 'main' not in listed:
        sys.exit(f'{source}: main does not reach the page\'s wait: the reading is wrong')
    with open(out, 'w', encoding='utf-8') as f:
        f.write(''.join(name + '\n' for name in listed))


if __name__ == '__main__':
    main()
