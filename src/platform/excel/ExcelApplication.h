#pragma once
// The spreadsheet application ("Excel.Application"): to be written.
