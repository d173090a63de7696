#!/usr/bin/env python3
"""The page's list of functions that can be on the stack at a sleep
(frontends/web/sleep_paths.py), read from small programs in wasm-dis's text.
A function the list misses corrupts the page's stack at its first sleep; one
it lists needlessly only costs bytes."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'frontends', 'web', 'sleep_paths.py')

# A program in the shape wasm-dis prints the page's: imports, a table, and
# functions whose calls stand one a line with their arguments below them.
PROGRAM = r'''(module
 (type $none_=>_none (func))
 (import "a" "a" (func $qx_page_wait_async (param f64)))
 (import "a" "b" (func $invoke_vi (param i32 i32)))
 (import "a" "c" (func $invoke_v (param i32)))
 (import "a" "d" (func $legalimport$invoke_vij (param i32 i32 i32 i32)))
 (import "a" "e" (func $__wasi_fd_sync (param i32) (result i32)))
 (elem (i32.const 1) $Host::Sleep\28\29 $Parser::Line\28int\29 $Menu\28\29 $Quiet\28\29 $Host::Tick\28long\20long\29)
 (func $Host::Sleep\28\29 (param $0 i32)
  (call $qx_page_wait_async
   (f64.const 1)
  )
 )
 (func $Host::Tick\28long\20long\29 (param $0 i32) (param $1 i64)
  (nop)
 )
 (func $Parser::Line\28int\29 (param $0 i32)
  (nop)
 )
 (func $Menu\28\29
  (call $Pause\28float\29
   (f32.const 1)
  )
 )
 (func $Quiet\28\29
  (nop)
 )
 (func $Pause\28float\29 (param $0 f32)
  (call_indirect (type $i32_=>_none)
   (i32.const 0)
   (i32.load
    (i32.const 0)
   )
  )
 )
 (func $Parse\28\29
  (call $invoke_vi
   (i32.const 2)
   (i32.const 7)
  )
 )
 (func $ThrowsThroughAPointer\28\29 (param $0 i32)
  (call $invoke_vi
   (local.get $0)
   (i32.const 7)
  )
 )
 (func $WideCall\28\29
  (call $legalfunc$invoke_vij
   (i32.const 5)
   (i32.const 0)
   (i64.const 1)
  )
 )
 (func $legalfunc$invoke_vij (param $0 i32) (param $1 i32) (param $2 i64)
  (call $legalimport$invoke_vij
   (local.get $0)
   (local.get $1)
   (i32.wrap_i64
    (local.get $2)
   )
   (i32.const 0)
  )
 )
 (func $operator\20new\28unsigned\20long\29 (param $0 i32) (result i32)
  (call_indirect (type $none_=>_none)
   (i32.load
    (i32.const 8)
   )
  )
  (i32.const 0)
 )
 (func $MakesAString\28\29
  (drop
   (call $operator\20new\28unsigned\20long\29
    (i32.const 12)
   )
  )
 )
 (func $Flush\28\29
  (drop
   (call $__wasi_fd_sync
    (i32.const 3)
   )
  )
 )
 (func $Save\28\29
  (call $byn$mgfn-shared$Save\28\29
   (i32.const 4)
  )
 )
 (func $byn$mgfn-shared$Save\28\29 (param $0 i32)
  (call $invoke_v
   (local.get $0)
  )
 )
 (func $Ask\28\29
  (call $byn$mgfn-shared$Ask\28\29
   (i32.const 3)
  )
 )
 (func $byn$mgfn-shared$Ask\28\29 (param $0 i32)
  (call $invoke_v
   (local.get $0)
  )
 )
 (func $main (result i32)
  (call $Menu\28\29)
  (call $Parse\28\29)
  (call $Save\28\29)
  (call $Ask\28\29)
  (call $Flush\28\29)
  (i32.const 0)
 )
)
'''


def listed(program):
    with tempfile.TemporaryDirectory() as directory:
        source = os.path.join(directory, 'program.wat')
        out = os.path.join(directory, 'list.txt')
        with open(source, 'w', encoding='utf-8') as f:
            f.write(program)
        run = subprocess.run([sys.executable, SCRIPT, source, out], capture_output=True, text=True)
        if run.returncode != 0:
            return None, run.stderr
        with open(out, encoding='utf-8') as f:
            return f.read().splitlines(), run.stderr


class SleepPaths(unittest.TestCase):
    def test_every_way_to_a_sleep_is_listed_and_calls_that_cannot_sleep_are_not(self):
        names, error = listed(PROGRAM)
        self.assertIsNotNone(names, error)
        cases = [
            # (function, listed, why)
            ('Host::Sleep()', True, 'calls the wait'),
            ('Pause(float)', True, 'a call through the table of the wait\'s type'),
            ('Menu()', True, 'calls Pause'),
            ('main', True, 'calls Menu'),
            ('Quiet()', False, 'a void() in the table that sleeps in nothing'),
            ('Parser::Line(int)', False, 'reached only by an invoke naming its slot'),
            ('Parse()', False, 'its invoke names Parser::Line, which does not sleep'),
            ('ThrowsThroughAPointer()', True, 'an invoke of a pointer: every (i32) function'),
            ('WideCall()', False, 'a legalized invoke naming Host::Tick, which does not sleep'),
            ('legalfunc$invoke_vij', False, 'no (i32, i64) function in the table sleeps'),
            ('MakesAString()', False, 'the new handler never reaches the program'),
            ('Flush()', True, 'calls fd_sync'),
            ('byn$mgfn-shared$Save()', False, 'merged: its thunk passes Quiet, not any void()'),
            ('Save()', False, 'calls the merged function that calls Quiet'),
            ('byn$mgfn-shared$Ask()', True, 'merged: its thunk passes Menu'),
            ('Ask()', True, 'calls the merged function that calls Menu'),
        ]
        for function, expected, why in cases:
            with self.subTest(function=function):
                self.assertEqual(function in names, expected, why)

    def test_a_program_whose_main_does_not_reach_the_wait_is_refused(self):
        names, error = listed(PROGRAM.replace('  (call $Menu\\28\\29)\n', '').replace(
            '  (call $Flush\\28\\29)\n', '').replace('  (call $Ask\\28\\29)\n', ''))
        self.assertIsNone(names)
        self.assertIn('main does not reach', error)

    def test_a_program_without_the_wait_is_refused(self):
        names, error = listed(PROGRAM.replace('$qx_page_wait_async', '$something_else'))
        self.assertIsNone(names)
        self.assertIn('not among the imports', error)


if __name__ == '__main__':
    unittest.main()
